// tarvek-spool: tarVek run unattended on the files that arrive in a folder (spool/spool.h).
#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "platform/platform.h"
#include "spool/journal.h"
#include "spool/requeue.h"
#include "spool/spool.h"

namespace {

// Printed to standard output for --help, and to the diagnostic stream after a command line that
// does not parse.
const char kUsage[] =
    "usage: tarvek-spool [OPTIONS] drain SPOOL\n"
    "       tarvek-spool [OPTIONS] watch SPOOL\n"
    "       tarvek-spool status SPOOL\n"
    "       tarvek-spool requeue SPOOL NAME...   (or --all)\n"
    "       tarvek-spool --version\n"
    "commands:\n"
    "  drain                    take the files that are there, then end\n"
    "  watch                    take each file as it arrives, until SIGTERM\n"
    "  status                   what waits, works and failed, and why; which spool runs\n"
    "  requeue                  move files of failed/ back to incoming/ for a new run, their\n"
    "                           earlier records kept in failed/requeued/; no spool may run\n"
    "options:\n"
    "  --settings FILE          tarVek's settings file (drain and watch need it)\n"
    "  --terminal NAME          the terminal name that tarVek is given\n"
    "  --then COMMAND           the recalculation step: runs with the list's path appended\n"
    "  --on-failure COMMAND     runs with the result's path appended when a file fails\n"
    "  --settle SECONDS         how long a file stays unchanged before it is taken (10)\n"
    "  --retry-limit SECONDS    the longest wait between retries (300)\n"
    "  --metrics FILE           metrics for the node exporter's textfile collector\n"
    "  --keep-days N            remove the folders of done/ older than N days (all kept)\n"
    "  --log FILE               standard error appended to FILE, which is moved to FILE.1\n"
    "                           when it has grown past 1 MB\n"
    "A COMMAND is a program and its arguments split at blanks, run without a shell.\n";

}  // namespace

int main(int argc, char** argv) {
  // This setup comes before any message, so every later diagnostic carries the prefix.
  platform::prepareProcess();
  setUpConsole();
  setDiagnosticPrefix("tarvek-spool: ");
  // argv[0], the program's path, is dropped.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // --version and --help count only as the sole argument; next to other words they go to the
  // parser like any other word.
  if (arguments.size() == 1 && (arguments[0] == "--version" || arguments[0] == "--help")) {
    if (arguments[0] == "--version") {
      printMessage("tarvek-spool (tarVek) %s\n", tarvekVersion());
    } else {
      printMessage("%s", kUsage);
    }
    flushMessages();
    return 0;
  }
  spool::CommandLine commandLine;
  std::string problem;
  // A command line that does not parse logs the problem at error priority, prints the usage, and
  // exits with 2.
  if (!spool::parseCommandLine(arguments, &commandLine, &problem)) {
    spool::logLine(spool::Priority::kError, "%s", problem.c_str());
    writeDiagnosticText(kUsage);
    return spool::kExitUsage;
  }
  // The log opens before any mode runs, so status and requeue write to it too; a log that cannot
  // be opened ends the program with status 2.
  if (!commandLine.options.logPath.empty()) {
    if (StepResult opened = spool::openLog(commandLine.options.logPath); !opened.ok()) {
      reportFailure(opened);
      return spool::kExitUsage;
    }
  }
  int status;
  // Status and requeue run without the stop-request watching that drain and watch set up first.
  if (commandLine.mode == spool::Mode::kStatus) {
    status = spool::printStatus(commandLine.folder);
  } else if (commandLine.mode == spool::Mode::kRequeue) {
    status = spool::requeueFailed(commandLine.folder, commandLine.names, commandLine.all);
  } else {
    // A termination request lets the running tarVek finish its booking; the spool then ends.
    platform::watchForStopRequests();
    // The watching is set up before runSpool, so the loop already sees a request made while the
    // folders are made or the lock is taken.
    status = spool::runSpool(commandLine);
  }
  // Buffered messages go out before the mode's exit status is returned.
  flushMessages();
  return status;
}
