#include "tarvekSQL/run_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/console.h"
#include "common/text_file.h"
#include "common/version.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/recalc_list.h"
#include "tarvekSQL/run_result.h"
#include "tarvekSQL/run_store.h"
#include "tarvekSQL/run_summary.h"

namespace {

void keepTerminalName(const char* argument, RunArguments& arguments) {
  std::size_t length = std::strlen(argument);
  std::size_t room = sizeof arguments.terminalName - 1;
  if (length > room) {
    reportProblem("terminal name of %zu characters cut to %zu", length, room);
    length = room;
  }
  std::memcpy(arguments.terminalName, argument, length);
}

// Every way out of a run that has connected: the summary on standard error, after what standard
// output holds so far, and the exit status.
int endRun(const RunSummary& summary, int status) {
  flushMessages();
  const std::string program = std::string("tarVek ") + tarvekVersion();
  writeDiagnosticText(summary.text("tarVek: ", "written", program.c_str()).c_str());
  return status;
}

// What the summary says of a booking file that stops the run before the transfer.
const char* bookingFileStop(const StepResult& read) {
  switch (read.code()) {
    case EMFILE:
    case ENFILE:
      return "no file descriptor was left for the booking file";
    case ENOMEM:
      return "not enough memory for the bookings";
    default:
      return "the booking file could not be read";
  }
}

// The steps of a run after the argument check; returns the exit status.
int runSteps(const RunArguments& arguments, RunSummary& summary) {
  // The list is claimed before anything else happens, so that a second run on it ends untouched.
  RecalcListClaim recalcList(arguments.recalcPath);
  if (StepResult claimed = recalcList.take(); !claimed.ok()) {
    reportFailure(claimed);
    // A list that another run holds is free again when that run ends: a retry can succeed.
    summary.recordStopBeforeTransfer("the recalculation list could not be claimed", 0, "",
                                     claimed.passesByItself());
    return -1;
  }
  if (StepResult connected = connectForRun(arguments, summary); !connected.ok()) {
    reportFailure(connected);
    recalcList.withdraw();
    return -1;
  }
  if (StepResult separate = recalcListIsSeparate(arguments); !separate.ok()) {
    reportFailure(separate);
    summary.recordStopBeforeTransfer("the recalculation list is another file of the run");
    recalcList.withdraw();
    return endRun(summary, -1);
  }
  summary.showProgress("written");

  if (const std::string note = recalcList.keptLinesNote(); !note.empty()) {
    reportProblem("%s", note.c_str());
  }
  if (StepResult prepared = recalcList.prepare(); !prepared.ok()) {
    reportFailure(prepared);
    summary.recordStopBeforeTransfer("the recalculation list could not be emptied");
    return endRun(summary, -1);
  }

  // The table lives for the whole run; it is large, so it is not kept on the stack.
  auto table = std::make_unique<BookingTable>();
  const BookingFileRead read =
      readAndSortBookingFile(arguments.bookingPath, *table, echoBookingRead);
  reportFailure(read.result);
  if (!read.result.ok() && !read.holdsNoBookings) {
    summary.recordStopBeforeTransfer(bookingFileStop(read.result));
    return endRun(summary, -1);
  }
  if (!read.growth.empty()) reportProblem("%s", read.growth.c_str());
  if (read.end.lastLineCut) {
    // The reading rules stay: the line is read. A collector that completes it later gives the
    // next run a booking that differs from this one's, so it is named.
    reportLastLineCut(arguments.bookingPath);
    summary.markBookingFileCut();
  }
  if (read.opened) {
    if (int signal = platform::stopRequest(); signal != 0) {
      summary.recordSignalStop(nullptr, 0, signal);
      return endRun(summary, -1);
    }
    printMessage(kSortedMessage);
    summary.beginTransfer(table->count());
    if (transferBookings(*table, arguments, summary) != 0) return endRun(summary, -1);
  }

  printMessage("tarVek: Fertig.\n");
  finishRun();
  recalcList.finish();
  return endRun(summary, 0);
}

}  // namespace

int runTarvek(int argc, char** argv) {
  RunSummary summary;
  if (argc != 4 && argc != 5) {
    printMessage("Syntax: tarVek.exe [[VELMORANT-Ini-Datei] [Quelle]");
    printMessage(" [TGB-Berechnungsdatei]] [Terminalname]\n\n");
    return -1;
  }
  RunArguments arguments;
  arguments.settingsPath = argv[1];
  arguments.bookingPath = argv[2];
  arguments.recalcPath = argv[3];
  std::memset(arguments.terminalName, 0, sizeof arguments.terminalName);
  if (argc == 5) keepTerminalName(argv[4], arguments);

  // For a program that starts runs: what happened, without reading standard error. A result that
  // would replace another file of the run, or something that is no file, refuses the run before
  // anything else happens, and is not written.
  const char* resultPath = std::getenv("TARVEK_RESULT");
  if (resultPath != nullptr && resultPath[0] != '\0') {
    if (StepResult separate = runResultIsSeparate(arguments, resultPath); !separate.ok()) {
      reportFailure(separate);
      return -1;
    }
  } else {
    resultPath = nullptr;
  }
  const int status = runSteps(arguments, summary);
  if (resultPath != nullptr) {
    reportFailure(writeRunResult(resultPath, arguments, summary, status & 0xff));
  }
  return status;
}
