#include "tarvekSQL/run_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/console.h"
#include "tarvekSQL/recalc_list.h"
#include "tarvekSQL/run_summary.h"
#include "tarvekSQL/text_file.h"
#include "tarvekSQL/transfer.h"
#include "tarvekSQL/version.h"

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

  // The list is claimed before anything else happens, so that a second run on it ends untouched.
  RecalcListClaim recalcList(arguments.recalcPath);
  if (!recalcList.take()) return -1;
  if (!connectForRun(arguments)) {
    recalcList.withdraw();
    return -1;
  }
  if (!recalcListIsSeparate(arguments)) {
    recalcList.withdraw();
    return endRun(summary, -1);
  }
  summary.showProgress("written");

  recalcList.prepare();

  // The table lives for the whole run; it is large, so it is not kept on the stack.
  auto table = std::make_unique<BookingTable>();
  if (std::FILE* bookingFile = std::fopen(arguments.bookingPath, "rb")) {
    try {
      TextReader reader(bookingFile);
      readBookingFile(reader, *table, echoBookingRead);
    } catch (const std::bad_alloc&) {
      // Only the booking table is large enough to run out of memory; it is filled before the
      // first booking is transferred, so nothing has been written to the database.
      std::fclose(bookingFile);
      reportProblem("not enough memory for the bookings of %s", arguments.bookingPath);
      return endRun(summary, -1);
    }
    // A read error ends the file where it happens; the bookings read up to there are transferred.
    if (std::ferror(bookingFile)) {
      reportProblem("error reading the booking file %s after %zu bookings: %s",
                    arguments.bookingPath, table->count(), std::strerror(errno));
    }
    std::fclose(bookingFile);
    sortBookings(*table);
    printMessage(kSortedMessage);
    summary.beginTransfer(table->count());
    if (transferBookings(*table, arguments, summary) != 0) return endRun(summary, -1);
  } else {
    reportProblem("cannot open the booking file %s: %s", arguments.bookingPath,
                  std::strerror(errno));
  }

  printMessage("tarVek: Fertig.\n");
  finishRun();
  recalcList.finish();
  return endRun(summary, 0);
}
