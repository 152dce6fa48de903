#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tarvekSQL/console.h"
#include "tarvekSQL/run_frame.h"

int main(int argc, char** argv) {
  setUpConsole();
  int status;
  try {
    status = runTarvek(argc, argv);
  } catch (const std::bad_alloc&) {
    // Only the booking table is large enough to run out of memory; it is filled before the first
    // booking is transferred, so nothing has been written to the database.
    reportProblem("not enough memory for the bookings of %s", argc > 2 ? argv[2] : "the file");
    status = -1;
  }
  flushMessages();
  if (std::ferror(stdout)) {
    // The exit status stays as the run ended, but whoever reads the output must learn that it is
    // incomplete.
    reportProblem("standard output could not be written completely: %s", std::strerror(errno));
  }
  return status;
}
