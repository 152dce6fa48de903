#include "tarvekSQL/recalc_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SQLHlp/sql_runtime.h"
#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/console.h"

namespace {

// schema (20) + pnr (8) + date (10), two commas, CR LF and the NUL, with room to spare.
constexpr std::size_t kLineCapacity =
    sizeof BookingRecord::schema + sizeof BookingRecord::pnr + sizeof BookingRecord::date + 4;

constexpr char kMarkSuffix[] = ".run";

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the open file is still the one at path itself, never at the end of a link there (a run
// that ended may have removed it between our open and our lock).
bool stillAt(int file, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(file, &opened) == 0 && lstat(path.c_str(), &named) == 0 && sameFile(opened, named);
}

// The mark's text: the process id and a line feed. An empty mark is one whose run was killed
// while writing it.
bool readMark(int file, char (&pid)[24]) {
  char text[sizeof pid + 1] = {};
  ssize_t length = pread(file, text, sizeof text - 1, 0);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof pid) return false;
  std::size_t digits = std::strspn(text, "0123456789");
  bool lineEnd = text[digits] == '\n' && static_cast<ssize_t>(digits + 1) == length;
  if (static_cast<ssize_t>(digits) != length && !lineEnd) return false;
  std::memcpy(pid, text, digits);
  pid[digits] = '\0';
  return true;
}

// Writes the process id (this process's when pid is null) into the mark.
bool writeMark(int file, const char* pid = nullptr) {
  char text[32];
  int length = pid ? std::snprintf(text, sizeof text, "%s\n", pid)
                   : std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  return ftruncate(file, 0) == 0 &&
         pwrite(file, text, static_cast<std::size_t>(length), 0) == length;
}

}  // namespace

bool appendListLine(const char* recalcPath, const BookingRecord& booking) {
  char line[kLineCapacity];
  int length =
      std::snprintf(line, sizeof line, "%s,%s,%s\r\n", booking.schema, booking.pnr, booking.date);
  // The list line without its CR LF, as standard error names it.
  const int shown = length - 2;

  int list = open(recalcPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (list < 0) {
    reportProblem("cannot write to the recalculation list %s (%s); line lost: %.*s", recalcPath,
                  std::strerror(errno), shown, line);
    return false;
  }
  // Where the line begins: a short write is cut back to here.
  struct stat before {};
  bool sized = fstat(list, &before) == 0;
  ssize_t written;
  do {
    written = write(list, line, static_cast<std::size_t>(length));
  } while (written < 0 && errno == EINTR);
  char reason[96];
  std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
  bool complete = written == length;
  if (!complete && written >= 0) {
    std::snprintf(reason, sizeof reason, "only %zd of %d bytes written", written, length);
    if (written > 0 && (!sized || ftruncate(list, before.st_size) != 0)) {
      reportProblem("recalculation list %s: a partly written line could not be cut off (%s)",
                    recalcPath, std::strerror(errno));
    }
  }
  if (close(list) != 0 && complete) {
    complete = false;
    std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
  }
  if (!complete) {
    reportProblem("cannot write to the recalculation list %s (%s); line lost: %.*s", recalcPath,
                  reason, shown, line);
  }
  return complete;
}

RecalcListClaim::RecalcListClaim(const char* recalcPath) : recalcPath_(recalcPath) {}

RecalcListClaim::~RecalcListClaim() {
  release(false);
  if (list_ >= 0) close(list_);
}

bool RecalcListClaim::openList() {
  struct stat named {};
  // An existing file that is not a regular file (/dev/null) is written as it is and needs no mark.
  if (stat(recalcPath_, &named) == 0 && !S_ISREG(named.st_mode)) return true;
  // O_EXCL tells a list this run makes from one that was there; neither is cut here.
  int list = open(recalcPath_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  bool created = list >= 0;
  if (!created && errno == EEXIST) {
    list = open(recalcPath_, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (list < 0) {
    reportProblem("cannot create or open the recalculation list %s: %s; the run does not start",
                  recalcPath_, std::strerror(errno));
    return false;
  }
  struct stat opened {};
  if (fstat(list, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(list);
    return true;
  }
  list_ = list;
  createdList_ = created;
  listIdentity_[0] = opened.st_dev;
  listIdentity_[1] = opened.st_ino;
  // The mark is named after the file that the list is, not after the name it was given: a
  // symbolic link, "./" or ".." in the path all reach the same mark.
  if (char* resolved = realpath(recalcPath_, nullptr)) {
    markPath_ = resolved;
    std::free(resolved);
  } else {
    markPath_ = recalcPath_;
  }
  markPath_ += kMarkSuffix;
  return true;
}

bool RecalcListClaim::take() {
  if (!openList()) return false;
  if (list_ < 0) return true;
  // The lock is held on the list itself, so a second run finds it through any name of the file,
  // hard links included.
  if (flock(list_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char pid[sizeof unfinishedPid_] = {};
    int mark = open(markPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (mark >= 0) {
      readMark(mark, pid);
      close(mark);
    }
    // A run that reached the file through another hard link has its mark beside that name.
    if (pid[0] != '\0') {
      reportProblem(
          "the recalculation list %s is in use by the run with process id %s (it holds the "
          "list's lock); this run does not start",
          recalcPath_, pid);
    } else {
      reportProblem(
          "the recalculation list %s is in use by another run (it holds the list's lock); this "
          "run does not start",
          recalcPath_);
    }
    withdrawList();
    return false;
  }
  const char* problem = "it keeps being replaced";
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The mark is never reached through a link: a link planted at its name would have the run
    // write its process id into, and later remove, whatever the link points to.
    int mark = open(markPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    int openError = errno;
    struct stat found {};
    bool regular = mark >= 0 ? fstat(mark, &found) == 0 && S_ISREG(found.st_mode)
                             : lstat(markPath_.c_str(), &found) != 0 || S_ISREG(found.st_mode);
    if (mark >= 0 || !regular) {
      if (!regular) {
        if (mark >= 0) close(mark);
        reportProblem(
            "the mark %s of the recalculation list %s is not a regular file (a symbolic link, "
            "say); it is left alone, and the run does not start",
            markPath_.c_str(), recalcPath_);
        withdrawList();
        return false;
      }
      char pid[sizeof unfinishedPid_] = {};
      if (!readMark(mark, pid)) {
        close(mark);
        problem = "a file of that name is there and is not a mark of this program";
        break;
      }
      if (flock(mark, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
          readMark(mark, pid);
          reportProblem(
              "the recalculation list %s is in use by the run with process id %s (its "
              "mark %s is locked); this run does not start",
              recalcPath_, pid[0] ? pid : "unknown", markPath_.c_str());
          close(mark);
          withdrawList();
          return false;
        }
        problem = std::strerror(errno);
        close(mark);
        break;
      }
      if (!stillAt(mark, markPath_)) {
        close(mark);
        continue;
      }
      std::memcpy(unfinishedPid_, pid, sizeof pid);
      foundUnfinished_ = true;
      writeMark(mark);
      mark_ = mark;
      return true;
    }
    if (openError != ENOENT) {
      problem = std::strerror(openError);
      break;
    }
    // A new mark is written and locked under a name of its own (made with O_EXCL) and then linked
    // into place, which never replaces what is there, so that no other run can see it before it
    // holds the lock and the process id.
    std::string temporary = markPath_ + ".XXXXXX";
    mark = mkostemp(temporary.data(), O_CLOEXEC);
    if (mark < 0) {
      problem = std::strerror(errno);
      break;
    }
    int linked = -1;
    int linkError = 0;
    if (flock(mark, LOCK_EX | LOCK_NB) != 0 || !writeMark(mark)) {
      linkError = errno;
    } else {
      linked = link(temporary.c_str(), markPath_.c_str());
      linkError = errno;
    }
    unlink(temporary.c_str());
    if (linked == 0) {
      mark_ = mark;
      madeMark_ = true;
      return true;
    }
    close(mark);
    if (linkError != EEXIST) {
      problem = std::strerror(linkError);
      break;
    }
  }
  reportProblem(
      "warning: cannot mark the recalculation list %s as in use with %s (%s); a rerun after a "
      "stop empties it",
      recalcPath_, markPath_.c_str(), problem);
  return true;
}

bool RecalcListClaim::prepare() {
  if (foundUnfinished_) {
    reportProblem(
        "the run with process id %s did not finish: the recalculation list %s keeps its "
        "lines, and this run appends to them",
        unfinishedPid_[0] ? unfinishedPid_ : "unknown", recalcPath_);
    return true;
  }
  if (list_ >= 0) {
    if (ftruncate(list_, 0) == 0) return true;
  } else if (std::FILE* list = std::fopen(recalcPath_, "wb")) {
    std::fclose(list);
    return true;
  }
  reportProblem("cannot empty the recalculation list %s: %s; the run stops", recalcPath_,
                std::strerror(errno));
  return false;
}

void RecalcListClaim::finish() { release(true); }

void RecalcListClaim::withdraw() {
  // The mark of an unfinished run goes back to naming that run.
  if (foundUnfinished_ && mark_ >= 0) writeMark(mark_, unfinishedPid_[0] ? unfinishedPid_ : "");
  release(madeMark_);
  withdrawList();
}

void RecalcListClaim::withdrawList() {
  if (list_ < 0) return;
  // A list that this run created and never wrote goes again, so that a run that does not start
  // leaves nothing behind.
  struct stat named {};
  if (createdList_ && lstat(recalcPath_, &named) == 0 && named.st_dev == listIdentity_[0] &&
      named.st_ino == listIdentity_[1] && named.st_size == 0) {
    unlink(recalcPath_);
  }
  close(list_);
  list_ = -1;
}

void RecalcListClaim::release(bool removeMark) {
  if (mark_ < 0) return;
  if (removeMark && stillAt(mark_, markPath_)) unlink(markPath_.c_str());
  close(mark_);
  mark_ = -1;
}

bool recalcListIsSeparate(const RunArguments& arguments) {
  struct stat list {};
  if (stat(arguments.recalcPath, &list) != 0 || !S_ISREG(list.st_mode)) return true;
  const char* clash = nullptr;
  struct stat other {};
  if (stat(arguments.bookingPath, &other) == 0 && sameFile(list, other)) {
    clash = "the booking file";
  } else if (stat(arguments.settingsPath, &other) == 0 && sameFile(list, other)) {
    clash = "the settings file";
  } else if (isDatabaseFile(list.st_dev, list.st_ino)) {
    clash = "a file of the database";
  }
  if (clash == nullptr) return true;
  reportProblem("the recalculation list %s is %s; it is not emptied, and the run does not start",
                arguments.recalcPath, clash);
  return false;
}
