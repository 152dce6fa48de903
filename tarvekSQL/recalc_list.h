// The recalculation list: one line "schema,pnr,date" with CR LF per newly booked employee-day,
// read later by the recalculation step. The format is a contract with that program.
#pragma once

#include <cstdint>
#include <string>

#include "common/step_result.h"
#include "platform/platform.h"
#include "tarvekSQL/run_arguments.h"

struct BookingRecord;

// Appends the list line of booking's employee-day in one write, opening and closing the list for
// the line. Done when the whole line is in the list. The list is never made here: a list that is
// gone since the run claimed it (moved or removed by another program) fails, rather than a new
// list starting where nobody looks for it. A line that cannot be written, or only in
// part (a full disk), fails with a text that names the line, so that the day can be recalculated
// by hand; a partly written line is cut off again, so that the next line does not run on from it.
// *lengthBefore: the list's length before the line, for takeListLineBack; kUnknownListLength for
// a list that is no regular file.
StepResult appendListLine(const char* recalcPath, const BookingRecord& booking,
                          std::uint64_t* lengthBefore);
constexpr std::uint64_t kUnknownListLength = ~std::uint64_t{0};

// Cuts the list line of booking's day, which appendListLine appended last at lengthBefore, off
// the list again: the booking was not stored. Fails, and leaves the list alone, when the list no
// longer ends with that line or cannot be cut; the day then stays listed, which the
// recalculation handles harmlessly. Nothing to do for a list that is no regular file.
StepResult takeListLineBack(const char* recalcPath, const BookingRecord& booking,
                            std::uint64_t lengthBefore);

// The run's hold on its recalculation list, for the whole run.
//
// The list is opened (created when missing, never cut) before the run connects, and a run whose
// list cannot be made refuses to start. While a run works it holds a lock on the list file
// itself, and a mark beside the list (the list's real path, links resolved, with ".run" appended)
// holds the run's process id and a lock. A second run on the same file, through whatever name,
// finds the lock and refuses to start: it could only empty the first run's lines. A run that ends
// with its closing line removes the mark; a run that is killed or stops early leaves it, and the
// next run then keeps the list's lines, which the recalculation may not have read yet, and appends
// to them. The mark is never followed through a link; a mark that is not a regular file refuses
// the run. A list that is not a regular file (/dev/null) needs no mark; a list whose mark cannot
// be made (a folder the run may not write in) refuses the run: without the mark a rerun after a
// kill would empty the list and lose the killed run's days.
class RecalcListClaim {
 public:
  explicit RecalcListClaim(const char* recalcPath);
  ~RecalcListClaim();  // releases the locks; the mark stays unless finish() or withdraw() ran
  RecalcListClaim(const RecalcListClaim&) = delete;
  RecalcListClaim& operator=(const RecalcListClaim&) = delete;

  // Claims the list before the run connects. Fails when the list cannot be created or opened for
  // writing, when a live run holds it (naming that run's process id), when its mark is not a
  // regular file, or when its mark cannot be made (naming the mark's folder and the reason);
  // nothing was changed then.
  StepResult take();
  // Readies the list for this run's lines: empties it, unless the mark of an unfinished run was
  // found, in which case its lines are kept (keptLinesNote). Fails when the list cannot be
  // emptied.
  StepResult prepare();
  // The line that tells that the list keeps the lines of an unfinished run, which the run shows;
  // empty when there was none.
  std::string keptLinesNote() const;
  // The run ended with its closing line: removes the mark.
  void finish();
  // The run ends before it has touched the list: removes the mark if this run made it, and leaves
  // the mark of an unfinished run in place; a list that this run created is removed again.
  void withdraw();

 private:
  StepResult openList();
  void withdrawList();
  void release(bool removeMark);

  const char* recalcPath_;
  std::string markPath_;
  // The open, locked list; kNoFile when it is no regular file.
  platform::FileHandle list_ = platform::kNoFile;
  bool createdList_ = false;
  platform::FileIdentity listIdentity_;
  platform::FileHandle mark_ = platform::kNoFile;  // the open, locked mark
  bool madeMark_ = false;                          // this run created the mark
  bool foundUnfinished_ = false;
  char unfinishedPid_[24] = {};  // the process id that the mark of an unfinished run held
};

// Checks, before the list is emptied, that it is not the booking file, the settings file, the
// file or pipe of the run's standard output or standard error, or a file of the connected database
// (the same file, whatever the names). Refused, with a text that names which, when it is one of
// them.
StepResult recalcListIsSeparate(const RunArguments& arguments);
