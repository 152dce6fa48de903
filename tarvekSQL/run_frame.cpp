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

// The size of an open regular file; -1 for anything else.
long long fileSize(std::FILE* file) {
  std::uint64_t size = 0;
  if (!platform::regularFileSize(file, &size)) return -1;
  return static_cast<long long>(size);
}

// Names a booking file that changed while it was read (the collector still writing it): what was
// added after the end was reached is not in this run, and a line being written may be cut.
void reportGrowth(const char* path, long long sizeAtStart, long bytesRead, long long sizeAtEnd) {
  if (sizeAtStart < 0 || sizeAtEnd < 0 || bytesRead < 0) return;
  if (sizeAtStart == sizeAtEnd && sizeAtEnd == bytesRead) return;
  reportProblem(
      "the booking file %s changed while it was read (%lld bytes when opened, %ld bytes read, "
      "%lld bytes at the end of reading): is it still being written?",
      path, sizeAtStart, bytesRead, sizeAtEnd);
}

// The steps of a run after the argument check; returns the exit status.
int runSteps(const RunArguments& arguments, RunSummary& summary) {
  // The list is claimed before anything else happens, so that a second run on it ends untouched.
  RecalcListClaim recalcList(arguments.recalcPath);
  if (!recalcList.take()) {
    summary.recordStopBeforeTransfer("the recalculation list could not be claimed");
    return -1;
  }
  if (!connectForRun(arguments, summary)) {
    recalcList.withdraw();
    return -1;
  }
  if (!recalcListIsSeparate(arguments)) {
    summary.recordStopBeforeTransfer("the recalculation list is another file of the run");
    recalcList.withdraw();
    return endRun(summary, -1);
  }
  summary.showProgress("written");

  if (!recalcList.prepare()) {
    summary.recordStopBeforeTransfer("the recalculation list could not be emptied");
    return endRun(summary, -1);
  }

  // The table lives for the whole run; it is large, so it is not kept on the stack.
  auto table = std::make_unique<BookingTable>();
  if (std::FILE* bookingFile = std::fopen(arguments.bookingPath, "rb")) {
    const long long sizeAtStart = fileSize(bookingFile);
    int readError;
    try {
      TextReader reader(bookingFile);
      const BookingFileEnd end = readBookingFile(reader, *table, echoBookingRead);
      readError = reader.readError();
      if (readError == 0 && !reader.endedAtCtrlZ()) {
        reportGrowth(arguments.bookingPath, sizeAtStart, std::ftell(bookingFile),
                     fileSize(bookingFile));
        if (end.lastLineCut) {
          // The reading rules stay: the line is read. A collector that completes it later gives
          // the next run a booking that differs from this one's, so it is named.
          reportProblem("the booking file %s: %s", arguments.bookingPath, kLastLineCutText);
          summary.markBookingFileCut();
        }
      }
    } catch (const std::bad_alloc&) {
      // Only the booking table is large enough to run out of memory; it is filled before the
      // first booking is transferred, so nothing has been written to the database.
      std::fclose(bookingFile);
      reportProblem("not enough memory for the bookings of %s", arguments.bookingPath);
      summary.recordStopBeforeTransfer("not enough memory for the bookings");
      return endRun(summary, -1);
    }
    std::fclose(bookingFile);
    // The file is read whole before anything is transferred: the bookings after a failed read
    // are not known, and a rerun on the whole file must pick them up. A folder given as the
    // booking file holds no bookings, as where a folder cannot be opened as a file.
    if (readError == EISDIR) {
      reportProblem("error reading the booking file %s: %s", arguments.bookingPath,
                    std::strerror(readError));
    } else if (readError != 0) {
      reportProblem(
          "error reading the booking file %s after %zu bookings: %s; nothing is transferred",
          arguments.bookingPath, table->count(), std::strerror(readError));
      summary.recordStopBeforeTransfer("the booking file could not be read");
      return endRun(summary, -1);
    }
    if (int signal = platform::stopRequest(); signal != 0) {
      summary.recordSignalStop(nullptr, 0, signal);
      return endRun(summary, -1);
    }
    sortBookings(*table);
    printMessage(kSortedMessage);
    summary.beginTransfer(table->count());
    if (transferBookings(*table, arguments, summary) != 0) return endRun(summary, -1);
  } else if (errno == EMFILE || errno == ENFILE) {
    // The file may well be there: a run that ended with 0 would have it taken as transferred.
    reportProblem("cannot open the booking file %s: %s; nothing is transferred",
                  arguments.bookingPath, std::strerror(errno));
    summary.recordStopBeforeTransfer("no file descriptor was left for the booking file");
    return endRun(summary, -1);
  } else {
    reportProblem("cannot open the booking file %s: %s", arguments.bookingPath,
                  std::strerror(errno));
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

  const int status = runSteps(arguments, summary);
  // For a program that starts runs: what happened, without reading standard error.
  if (const char* resultPath = std::getenv("TARVEK_RESULT");
      resultPath != nullptr && resultPath[0] != '\0') {
    writeRunResult(resultPath, arguments, summary, status & 0xff);
  }
  return status;
}
