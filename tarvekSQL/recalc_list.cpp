#include "tarvekSQL/recalc_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SQLHlp/sql_runtime.h"
#include "common/console.h"
#include "common/printable.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_file.h"

namespace {

// schema (20) + pnr (8) + date (10), two commas, CR LF and the NUL, with room to spare.
constexpr std::size_t kLineCapacity =
    sizeof BookingRecord::schema + sizeof BookingRecord::pnr + sizeof BookingRecord::date + 4;

constexpr char kMarkSuffix[] = ".run";

using platform::FileHandle;
using platform::kNoFile;

// The list line of booking's day, CR LF included, in line (kLineCapacity bytes); its length.
int listLineOf(const BookingRecord& booking, char* line) {
  return std::snprintf(line, kLineCapacity, "%s,%s,%s\r\n", booking.schema, booking.pnr,
                       booking.date);
}

// The step failed with the system's error failure; text is the line.
StepResult systemFailure(const platform::SystemResult& failure, std::string text) {
  return StepResult::systemError(failure.error(), std::move(text), failure.text());
}

// Whether the open file is still the one at path itself, never at the end of a link there (a run
// that ended may have removed it between our open and our lock).
bool stillAt(FileHandle file, const std::string& path) {
  platform::FileIdentity opened;
  platform::FileIdentity named;
  std::uint64_t size = 0;
  return platform::fileIdentity(file, &opened).ok() &&
         platform::pathItself(path.c_str(), &named, &size) == platform::PathKind::kRegular &&
         opened == named;
}

// The mark's text: the process id and a line feed. An empty mark is one whose run was killed
// while writing it.
bool readMark(FileHandle file, char (&pid)[24]) {
  char text[sizeof pid + 1] = {};
  long long length = platform::readAt(file, text, sizeof text - 1, 0);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof pid) return false;
  std::size_t digits = std::strspn(text, "0123456789");
  bool lineEnd = text[digits] == '\n' && static_cast<long long>(digits + 1) == length;
  if (static_cast<long long>(digits) != length && !lineEnd) return false;
  std::memcpy(pid, text, digits);
  pid[digits] = '\0';
  return true;
}

// Writes the process id (this process's when pid is null) into the mark.
platform::SystemResult writeMark(FileHandle file, const char* pid = nullptr) {
  char text[32];
  int length = pid ? std::snprintf(text, sizeof text, "%s\n", pid)
                   : std::snprintf(text, sizeof text, "%ld\n", platform::processId());
  return platform::replaceContent(file, text, static_cast<std::size_t>(length));
}

}  // namespace

StepResult appendListLine(const char* recalcPath, const BookingRecord& booking,
                          std::uint64_t* lengthBefore) {
  *lengthBefore = kUnknownListLength;
  char line[kLineCapacity];
  const int length = listLineOf(booking, line);
  // The list line without its CR LF, as standard error names it.
  const int shown = length - 2;

  platform::SystemResult opened;
  FileHandle list = platform::openForAppend(recalcPath, &opened);
  if (list == kNoFile) {
    return systemFailure(
        opened, formatted("cannot write to the recalculation list %s (%s); line lost: %.*s",
                          recalcPath, opened.text().c_str(), shown, line));
  }
  // Where the line begins: a short write is cut back to here.
  std::uint64_t before = 0;
  const platform::SystemResult sized = platform::fileSize(list, &before);
  platform::FileIdentity identity;
  if (sized && platform::isRegularOpenFile(list, &identity)) *lengthBefore = before;
  platform::SystemResult failure;
  long long written = platform::writeSome(list, line, static_cast<std::size_t>(length), &failure);
  int error = failure.error();
  std::string reason = failure.text();
  std::string cutOff;  // what became of a partly written line
  bool complete = written == length;
  if (!complete && written >= 0) {
    reason = formatted("only %lld of %d bytes written", written, length);
    if (written > 0) {
      const platform::SystemResult cut = sized ? platform::truncateFile(list, before) : sized;
      if (!cut) {
        cutOff = "; the partly written line could not be cut off (" + cut.text() + ")";
      }
    }
  }
  if (platform::SystemResult closed = platform::closeFile(list); !closed && complete) {
    complete = false;
    error = closed.error();
    reason = closed.text();
  }
  if (complete) return StepResult();
  return StepResult::systemError(
      error,
      formatted("cannot write to the recalculation list %s (%s); line lost: %.*s%s", recalcPath,
                reason.c_str(), shown, line, cutOff.c_str()),
      reason);
}

StepResult takeListLineBack(const char* recalcPath, const BookingRecord& booking,
                            std::uint64_t lengthBefore) {
  // A list that is no regular file (/dev/null) keeps what it was given.
  if (lengthBefore == kUnknownListLength) return StepResult();
  char line[kLineCapacity];
  const int length = listLineOf(booking, line);
  const int shown = length - 2;
  platform::SystemResult failure;
  FileHandle list = platform::openForAppend(recalcPath, &failure);
  std::uint64_t size = 0;
  if (list != kNoFile) failure = platform::fileSize(list, &size);
  bool done = failure.ok();
  // Only this run's own line, just written, is cut off.
  if (done && size != lengthBefore + static_cast<std::uint64_t>(length)) {
    done = false;
  } else if (done) {
    failure = platform::truncateFile(list, lengthBefore);
    done = failure.ok();
  }
  // The system's error code behind reason, taken at the call that failed; 0 when the list itself
  // is the reason.
  const int error = failure.error();
  const std::string reason = failure.ok() ? "the list is not as the line left it" : failure.text();
  if (list != kNoFile) platform::closeFile(list);
  if (done) return StepResult();
  std::string text = formatted(
      "cannot take the line %.*s of a booking that was not stored back out of the "
      "recalculation list %s (%s): its day is recalculated without a new booking",
      shown, line, recalcPath, reason.c_str());
  if (error == 0) return StepResult::refused(std::move(text));
  return StepResult::systemError(error, std::move(text), reason);
}

RecalcListClaim::RecalcListClaim(const char* recalcPath) : recalcPath_(recalcPath) {}

RecalcListClaim::~RecalcListClaim() {
  release(false);
  if (list_ != kNoFile) platform::closeFile(list_);
}

StepResult RecalcListClaim::openList() {
  // An existing file that is not a regular file (/dev/null) is written as it is and needs no mark.
  if (platform::pathExists(recalcPath_) && !platform::isRegularFile(recalcPath_)) {
    return StepResult();
  }
  // An exclusive create tells a list this run makes from one that was there; neither is cut here.
  platform::SystemResult failure;
  FileHandle list = platform::createNewFile(recalcPath_, &failure);
  bool created = list != kNoFile;
  if (!created && failure.isAlreadyExists()) list = platform::openForWriting(recalcPath_, &failure);
  if (list == kNoFile) {
    return systemFailure(
        failure, formatted("cannot create or open the recalculation list %s: %s; the run does not "
                           "start",
                           recalcPath_, failure.text().c_str()));
  }
  platform::FileIdentity opened;
  if (!platform::isRegularOpenFile(list, &opened)) {
    platform::closeFile(list);
    return StepResult();
  }
  list_ = list;
  createdList_ = created;
  listIdentity_ = opened;
  // The mark is named after the file that the list is, not after the name it was given: a
  // symbolic link, "./" or ".." in the path all reach the same mark.
  markPath_ = platform::resolvedPath(recalcPath_);
  if (markPath_.empty()) markPath_ = recalcPath_;
  markPath_ += kMarkSuffix;
  return StepResult();
}

StepResult RecalcListClaim::take() {
  if (StepResult opened = openList(); !opened.ok() || list_ == kNoFile) return opened;
  // The lock is held on the list itself, so a second run finds it through any name of the file,
  // hard links included.
  if (platform::lockWithoutWaiting(list_) == platform::LockOutcome::kHeldElsewhere) {
    char pid[sizeof unfinishedPid_] = {};
    FileHandle mark = platform::openWithoutFollowing(markPath_.c_str(), false);
    if (mark != kNoFile) {
      readMark(mark, pid);
      platform::closeFile(mark);
    }
    // A run that reached the file through another hard link has its mark beside that name.
    withdrawList();
    if (pid[0] != '\0') {
      return StepResult::busy(formatted(
          "the recalculation list %s is in use by the run with process id %s (it holds the "
          "list's lock); this run does not start",
          recalcPath_, pid));
    }
    return StepResult::busy(formatted(
        "the recalculation list %s is in use by another run (it holds the list's lock); this "
        "run does not start",
        recalcPath_));
  }
  std::string problem = "it keeps being replaced";
  platform::SystemResult problemCause;  // the system's error behind problem, when there is one
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The mark is never reached through a link: a link planted at its name would have the run
    // write its process id into, and later remove, whatever the link points to.
    platform::SystemResult openFailure;
    FileHandle mark = platform::openWithoutFollowing(markPath_.c_str(), true, &openFailure);
    platform::FileIdentity found;
    std::uint64_t size = 0;
    bool regular = mark != kNoFile ? platform::isRegularOpenFile(mark, &found)
                                   : platform::pathItself(markPath_.c_str(), &found, &size) !=
                                         platform::PathKind::kOther;
    if (mark != kNoFile || !regular) {
      if (!regular) {
        if (mark != kNoFile) platform::closeFile(mark);
        withdrawList();
        return StepResult::refused(formatted(
            "the mark %s of the recalculation list %s is not a regular file (a symbolic link, "
            "say); it is left alone, and the run does not start",
            markPath_.c_str(), recalcPath_));
      }
      char pid[sizeof unfinishedPid_] = {};
      if (!readMark(mark, pid)) {
        platform::closeFile(mark);
        problem = "a file of that name is there and is not a mark of this program";
        break;
      }
      platform::SystemResult lockFailure;
      platform::LockOutcome locked = platform::lockWithoutWaiting(mark, &lockFailure);
      if (locked != platform::LockOutcome::kLocked) {
        if (locked == platform::LockOutcome::kHeldElsewhere) {
          readMark(mark, pid);
          platform::closeFile(mark);
          withdrawList();
          return StepResult::busy(
              formatted("the recalculation list %s is in use by the run with process id %s (its "
                        "mark %s is locked); this run does not start",
                        recalcPath_, pid[0] ? pid : "unknown", markPath_.c_str()));
        }
        problemCause = lockFailure;
        problem = lockFailure.text();
        platform::closeFile(mark);
        break;
      }
      if (!stillAt(mark, markPath_)) {
        platform::closeFile(mark);
        continue;
      }
      std::memcpy(unfinishedPid_, pid, sizeof pid);
      foundUnfinished_ = true;
      writeMark(mark);
      mark_ = mark;
      return StepResult();
    }
    if (!openFailure.isNotFound()) {
      problemCause = openFailure;
      problem = openFailure.text();
      break;
    }
    // A new mark is written and locked under a name of its own (made exclusively) and then put in
    // place, which never replaces what is there, so that no other run can see it before it holds
    // the lock and the process id.
    std::string temporary;
    platform::SystemResult made;
    mark = platform::createUniqueFile(markPath_ + ".", &temporary, &made);
    if (mark == kNoFile) {
      problemCause = made;
      problem = made.text();
      break;
    }
    platform::SystemResult named;
    platform::LockOutcome locked = platform::lockWithoutWaiting(mark, &named);
    if (locked == platform::LockOutcome::kHeldElsewhere) {
      // Nobody else has the new file; the system's lock gave no reason of its own.
      named = platform::SystemResult::failed(0);
    }
    if (locked == platform::LockOutcome::kLocked) named = writeMark(mark);
    if (named) {
      named = platform::nameUnlessTaken(temporary, markPath_);
    } else {
      platform::removeFile(temporary.c_str());
    }
    if (named) {
      mark_ = mark;
      madeMark_ = true;
      return StepResult();
    }
    platform::closeFile(mark);
    if (!named.isAlreadyExists()) {
      problemCause = named;
      problem = named.text();
      break;
    }
  }
  // Without the mark a rerun after a kill would empty the list and lose the killed run's days.
  // The folder without its last separator, unless that is all of it ("/", "C:\\").
  std::size_t folderEnd = markPath_.find_last_of("/\\");
  if (folderEnd != std::string::npos && (folderEnd == 0 || markPath_[folderEnd - 1] == ':')) {
    ++folderEnd;
  }
  const std::string folder =
      folderEnd == std::string::npos ? std::string(".") : markPath_.substr(0, folderEnd);
  withdrawList();
  std::string text = formatted(
      "cannot make the mark %s of the recalculation list %s in the folder %s (%s): without the "
      "mark nothing of the list survives a kill; the run does not start",
      markPath_.c_str(), recalcPath_, folder.c_str(), problem.c_str());
  if (problemCause.ok()) return StepResult::refused(std::move(text));
  return StepResult::systemError(problemCause.error(), std::move(text), problem);
}

std::string RecalcListClaim::keptLinesNote() const {
  if (!foundUnfinished_) return "";
  return formatted(
      "the run with process id %s did not finish: the recalculation list %s keeps its lines, and "
      "this run appends to them",
      unfinishedPid_[0] ? unfinishedPid_ : "unknown", recalcPath_);
}

StepResult RecalcListClaim::prepare() {
  if (foundUnfinished_) return StepResult();
  if (list_ != kNoFile) {
    const platform::SystemResult emptied = platform::truncateFile(list_, 0);
    if (emptied) return StepResult();
    return systemFailure(emptied, formatted("cannot empty the recalculation list %s: %s; the run "
                                            "stops",
                                            recalcPath_, emptied.text().c_str()));
  }
  if (std::FILE* list = std::fopen(recalcPath_, "wb")) {
    std::fclose(list);
    return StepResult();
  }
  const int error = errno;
  return StepResult::systemError(error, formatted("cannot empty the recalculation list %s: %s; "
                                                  "the run stops",
                                                  recalcPath_, std::strerror(error)));
}

void RecalcListClaim::finish() { release(true); }

void RecalcListClaim::withdraw() {
  // The mark of an unfinished run goes back to naming that run.
  if (foundUnfinished_ && mark_ != kNoFile)
    writeMark(mark_, unfinishedPid_[0] ? unfinishedPid_ : "");
  release(madeMark_);
  withdrawList();
}

void RecalcListClaim::withdrawList() {
  if (list_ == kNoFile) return;
  // A list that this run created and never wrote goes again, so that a run that does not start
  // leaves nothing behind.
  platform::FileIdentity named;
  std::uint64_t size = 0;
  if (createdList_ &&
      platform::pathItself(recalcPath_, &named, &size) == platform::PathKind::kRegular &&
      named == listIdentity_ && size == 0) {
    platform::removeFile(recalcPath_);
  }
  platform::closeFile(list_);
  list_ = kNoFile;
}

void RecalcListClaim::release(bool removeMark) {
  if (mark_ == kNoFile) return;
  if (removeMark && stillAt(mark_, markPath_)) platform::removeFile(markPath_.c_str());
  platform::closeFile(mark_);
  mark_ = kNoFile;
}

StepResult recalcListIsSeparate(const RunArguments& arguments) {
  // A pipe counts too: /proc/self/fd/1 reaches the pipe of standard output.
  platform::FileIdentity list;
  if (!platform::writtenFileIdentity(arguments.recalcPath, &list)) return StepResult();
  const char* clash = nullptr;
  platform::FileIdentity other;
  if (platform::regularFileIdentity(arguments.bookingPath, &other) && other == list) {
    clash = "the booking file";
  } else if (platform::regularFileIdentity(arguments.settingsPath, &other) && other == list) {
    clash = "the settings file";
  } else if (platform::standardStreamIdentity(stdout, &other) && other == list) {
    clash = "the run's standard output";
  } else if (platform::standardStreamIdentity(stderr, &other) && other == list) {
    clash = "the run's standard error";
  } else if (isDatabaseFile(list)) {
    clash = "a file of the database";
  }
  if (clash == nullptr) return StepResult();
  return StepResult::refused(
      formatted("the recalculation list %s is %s; it is not emptied, and the run does not start",
                arguments.recalcPath, clash));
}
