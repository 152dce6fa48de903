// The recalculation list: one line "schema,pnr,date" with CR LF per newly booked employee-day,
// read later by the recalculation step. The format is a contract with that program.
#pragma once

struct BookingRecord;

// Appends the list line of booking's employee-day in one write, opening and closing the list for
// the line. Returns true when the whole line is in the list. A line that cannot be written, or
// only in part (a full disk), is named on standard error so that the day can be recalculated by
// hand; a partly written line is cut off again, so that the next line does not run on from it.
bool appendListLine(const char* recalcPath, const BookingRecord& booking);
