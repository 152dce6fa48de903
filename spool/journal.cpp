/*
 * Writes the spool's diagnostic lines to one of three places, chosen at each call. An opened log
 * file gets a time prefix, the systemd journal gets a priority prefix on each line, and otherwise
 * the console's plain report is used. openLog sets toLogFile, which takes precedence over the
 * journal check. writingToJournal caches its answer at its first call.
 */
#include "spool/journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/console.h"
#include "common/printable.h"
#include "spool/spool_files.h"

namespace spool {

namespace {

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  // The %c matches only when something follows the inode, which makes the count 3, so only a value
  // of exactly two numbers is accepted.
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  platform::FileIdentity identity;
  if (!platform::standardStreamIdentity(stderr, &identity)) return false;
  // Standard error counts as the journal only when its device and inode equal those named in the
  // variable.
  return identity.volume == device && identity.index == inode;
}

bool toLogFile = false;  // openLog: standard error is a log file

}  // namespace

StepResult openLog(const std::string& path) {
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  if (platform::pathItself(path.c_str(), &identity, &size) == platform::PathKind::kRegular &&
      size >= kLogLimit) {
    if (platform::SystemResult moved = platform::renamePath(path, path + ".1"); !moved.ok()) {
      return systemRefusal(moved, "cannot move the log " + path + " to " + path + ".1");
    }
  }
  // Opened here first, for the system's words when it cannot be: standard error stays as it is.
  platform::SystemResult failure;
  platform::FileHandle log = platform::openForAppend(path.c_str(), &failure);
  // Appending is tried first, and a new file is made only when the path was not there; any other
  // failure returns the system's reason before stderr is touched.
  if (log == platform::kNoFile && failure.isNotFound()) {
    log = platform::createNewFile(path.c_str(), &failure);
  }
  if (log == platform::kNoFile) return systemRefusal(failure, "cannot open the log " + path);
  platform::closeFile(log);
  // freopen on stderr is what redirects every later diagnostic; the handle opened above only
  // tested the path.
  if (std::freopen(path.c_str(), "ab", stderr) == nullptr) {
    return StepResult::refused("cannot open the log " + path);
  }
  toLogFile = true;
  return StepResult();
}

bool writingToJournal() {
  static const bool toJournal = standardErrorIsJournal();
  return toJournal;
}

std::string journalText(Priority priority, const std::string& text, bool toJournal) {
  if (!toJournal) return text;
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string line = prefix;
  for (char c : text) {
    line += c;
    // Example: kWarning and the text "a\nb" give "<4>a\n<4>b", so the journal files each line at
    // its priority.
    if (c == '\n') line += prefix;
  }
  return line;
}

void logLine(Priority priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formattedList(format, arguments);
  va_end(arguments);
  if (toLogFile) {
    // In a log file the priority is not written; each line carries the time and the program name
    // instead.
    const std::string line =
        timeText(static_cast<long long>(nowSeconds())) + " tarvek-spool: " + text + "\n";
    writeDiagnosticText(line.c_str());
  } else if (writingToJournal()) {
    writeDiagnosticText((journalText(priority, text, true) + "\n").c_str());
  } else {
    reportProblem("%s", text.c_str());
  }
}

void logFailure(const StepResult& result) {
  if (result.ok()) return;
  logLine(Priority::kError, "%s", result.text().c_str());
}

}  // namespace spool
