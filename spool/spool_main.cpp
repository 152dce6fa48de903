// tarvek-spool: tarVek run unattended on the files that arrive in a folder (spool/spool.h).
#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "platform/platform.h"
#include "spool/spool.h"

namespace {

const char kUsage[] =
    "usage: tarvek-spool [OPTIONS] drain SPOOL\n"
    "       tarvek-spool [OPTIONS] watch SPOOL\n"
    "       tarvek-spool status SPOOL\n"
    "       tarvek-spool --version\n"
    "options:\n"
    "  --settings FILE          tarVek's settings file (drain and watch need it)\n"
    "  --terminal NAME          the terminal name that tarVek is given\n"
    "  --then COMMAND           the recalculation step: runs with the list's path appended\n"
    "  --on-failure COMMAND     runs with the result's path appended when a file fails\n"
    "  --settle SECONDS         how long a file stays unchanged before it is taken (10)\n"
    "  --retry-limit SECONDS    the longest wait between retries (300)\n"
    "  --metrics FILE           metrics for the node exporter's textfile collector\n"
    "A COMMAND is a program and its arguments split at blanks, run without a shell.\n";

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  setUpConsole();
  setDiagnosticPrefix("tarvek-spool: ");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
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
  if (!spool::parseCommandLine(arguments, &commandLine, &problem)) {
    reportProblem("%s", problem.c_str());
    writeDiagnosticText(kUsage);
    return spool::kExitUsage;
  }
  int status;
  if (commandLine.mode == spool::Mode::kStatus) {
    status = spool::printStatus(commandLine.folder);
  } else {
    // A termination request lets the running tarVek finish its booking; the spool then ends.
    platform::watchForStopRequests();
    status = spool::runSpool(commandLine);
  }
  flushMessages();
  return status;
}
