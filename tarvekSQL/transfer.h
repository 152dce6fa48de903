// The booking transfer: the connection before the run, the walk over the sorted bookings with its
// messages and the recalculation list, and the final commit.
#pragma once

#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/run_frame.h"

class RunSummary;

// Reads the run settings from arguments.settingsPath and connects with them. Returns true when the
// connection is open and its schema set; otherwise false, after a line on standard error with the
// sqlcode and the database's message (never the password). Prints nothing on standard output.
bool connectForRun(const RunArguments& arguments);

// Transfers the sorted bookings into the database, one transaction per inserted booking, and
// appends each newly booked employee-day to the recalculation list before the booking's commit.
// Changes the schema of a DBO booking and the function code of a translated booking in the table.
// Returns 0 when every booking was handled, -1 when the run must stop (a lost connection reported
// by the duplicate check, an insert error other than a duplicate key, or a failed commit, which
// gets the insert-error message with the commit's sqlcode). Every failed switch, insert and
// commit is named on standard error with its sqlcode and the database's message. Counts the
// outcome of every booking in summary, when given.
int transferBookings(BookingTable& table, const RunArguments& arguments,
                     RunSummary* summary = nullptr);

// The schema that a booking is transferred into: "VELMORANT" and 11 blanks for a schema that
// begins with "DBO" (case matters), otherwise the booking's own schema.
const char* transferSchemaOf(const BookingRecord& booking);

// The commit after the closing line; its result is ignored.
void finishRun();

// The pause before each insert, in milliseconds.
constexpr int kInsertPauseMs = 15;

// Asks the kernel for the least timer slack for the pauses of this thread (Linux; elsewhere
// nothing). transferBookings does this itself.
void tightenSleepTimer();

// The pause before an insert: kInsertPauseMs, or longer when the machine wakes the thread late.
void pauseBeforeInsert();
