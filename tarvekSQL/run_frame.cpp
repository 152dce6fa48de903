#include "tarvekSQL/run_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Writes the summary of the run on standard error when the frame is left, whichever way it is left
// after the connection.
class SummaryAtEnd {
 public:
  explicit SummaryAtEnd(const RunSummary& summary) : summary_(summary) {}
  SummaryAtEnd(const SummaryAtEnd&) = delete;
  SummaryAtEnd& operator=(const SummaryAtEnd&) = delete;
  ~SummaryAtEnd() {
    flushMessages();
    const std::string program = std::string("tarVek ") + tarvekVersion();
    summary_.write(stderr, "tarVek: ", "written", program.c_str());
  }

 private:
  const RunSummary& summary_;
};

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
  if (!connectForRun(arguments) || !recalcListIsSeparate(arguments)) {
    recalcList.withdraw();
    return -1;
  }
  SummaryAtEnd summaryAtEnd(summary);
  summary.showProgress("written");

  recalcList.prepare();

  // The table lives for the whole run; it is large, so it is not kept on the stack.
  auto table = std::make_unique<BookingTable>();
  if (std::FILE* bookingFile = std::fopen(arguments.bookingPath, "rb")) {
    {
      TextReader reader(bookingFile);
      readBookingFile(reader, *table);
    }
    // A read error ends the file where it happens; the bookings read up to there are transferred.
    if (std::ferror(bookingFile)) {
      reportProblem("error reading the booking file %s after %zu bookings: %s",
                    arguments.bookingPath, table->count(), std::strerror(errno));
    }
    std::fclose(bookingFile);
    sortBookings(*table);
    summary.beginTransfer(table->count());
    if (transferBookings(*table, arguments, &summary) != 0) return -1;
  } else {
    reportProblem("cannot open the booking file %s: %s", arguments.bookingPath,
                  std::strerror(errno));
  }

  printMessage("tarVek: Fertig.\n");
  finishRun();
  recalcList.finish();
  return 0;
}
