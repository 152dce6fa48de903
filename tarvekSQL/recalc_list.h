// The recalculation list: one line "schema,pnr,date" with CR LF per newly booked employee-day,
// read later by the recalculation step. The format is a contract with that program.
#pragma once

#include <string>

#include "platform/platform.h"
#include "tarvekSQL/run_frame.h"

struct BookingRecord;

// Appends the list line of booking's employee-day in one write, opening and closing the list for
// the line. Returns true when the whole line is in the list. A line that cannot be written, or
// only in part (a full disk), is named on standard error so that the day can be recalculated by
// hand; a partly written line is cut off again, so that the next line does not run on from it.
bool appendListLine(const char* recalcPath, const BookingRecord& booking);

// The run's hold on its recalculation list, for the whole run.
//
// While a run works, a mark beside the list (the list's path with ".run" appended) holds the run's
// process id and a lock. A second run on the same list finds the lock and refuses to start: it
// could only empty the first run's lines. A run that ends with its closing line removes the mark;
// a run that is killed or stops early leaves it, and the next run then keeps the list's lines,
// which the recalculation may not have read yet, and appends to them. A list that is not a
// regular file (/dev/null) needs no mark; a folder where no mark can be made gets a warning on
// standard error, and the run goes on without one.
class RecalcListClaim {
 public:
  explicit RecalcListClaim(const char* recalcPath);
  ~RecalcListClaim();  // releases the lock; the mark stays unless finish() or withdraw() ran
  RecalcListClaim(const RecalcListClaim&) = delete;
  RecalcListClaim& operator=(const RecalcListClaim&) = delete;

  // Claims the list before the run connects. Returns false, after the reason and the other run's
  // process id on standard error, when a live run holds it; nothing was changed then.
  bool take();
  // Readies the list for this run's lines: empties it (creating it when missing), unless the mark
  // of an unfinished run was found, in which case its lines are kept, as standard error says. A
  // list that cannot be emptied is named on standard error and the run goes on.
  void prepare();
  // The run ended with its closing line: removes the mark.
  void finish();
  // The run ends before it has touched the list: removes the mark if this run made it, and leaves
  // the mark of an unfinished run in place.
  void withdraw();

 private:
  void release(bool removeMark);

  const char* recalcPath_;
  std::string markPath_;
  platform::FileHandle mark_ = platform::kNoFile;  // the open, locked mark
  bool madeMark_ = false;                          // this run created the mark
  bool foundUnfinished_ = false;
  char unfinishedPid_[24] = {};  // the process id that the mark of an unfinished run held
};

// Checks, before the list is emptied, that it is not the booking file, the settings file or a
// file of the connected database (the same file, whatever the names). Returns false
// after the reason on standard error when it is one of them.
bool recalcListIsSeparate(const RunArguments& arguments);
