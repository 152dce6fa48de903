// The spool's lines for whoever reads its standard error: under systemd the journal, which takes
// each line's priority from a "<N>" prefix (sd-daemon(3): SD_ERR "<3>", SD_WARNING "<4>", SD_INFO
// "<6>"), so that `journalctl -p warning` shows the files that need a look and not those that went
// well; elsewhere (a terminal, a file, Windows) plain lines that start with "tarvek-spool: ".
//
//   info     a file done with every booking stored
//   warning  a file done with bookings not stored (not switched, refused, failed), a file moved
//            to failed/
//   err      the spool's own problems: a run or step left for a retry, a folder or file it cannot
//            read or write, a command that cannot be started
//
// Every line goes through the console module (common/console.h).
#pragma once

#include <string>

#include "common/step_result.h"
#include "platform/platform.h"

namespace spool {

// syslog's levels, as sd-daemon.h numbers them.
enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// Whether standard error is the journal's stream: JOURNAL_STREAM ("DEVICE:INODE", which systemd
// sets for a unit whose output goes to the journal) names the file that standard error is, as
// systemd.exec(5) says to check. Decided once, at the first call.
bool writingToJournal();

// The text of one line as it is written: for the journal "<N>" before each of its lines, else the
// text alone (the console adds "tarvek-spool: ").
std::string journalText(Priority priority, const std::string& text, bool toJournal);

// Sends standard error, from here on, to the end of the log file path (drain --log, for a
// scheduled task that has no journal): lines then start with the time. A log of kLogLimit bytes
// or more is first moved to path.1 (replacing the one there), so that the log and its one old file
// hold about 2 MB at most. Refused when the log cannot be opened; standard error is unchanged then.
constexpr unsigned long long kLogLimit = 1024 * 1024;
StepResult openLog(const std::string& path);

// Writes a printf-formatted line at priority.
void logLine(Priority priority, const char* format, ...) PLATFORM_PRINTF_FORMAT(2, 3);
// A step that failed, at kError with its text; nothing for one that was done.
void logFailure(const StepResult& result);

}  // namespace spool
