#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "common/console.h"
#include "platform/platform.h"
#include "tarvekSQL/run_frame.h"

int main(int argc, char** argv) {
  // A reader that goes away (`tarVek ... | head`) must not end the run half-way: a write to the
  // closed pipe then fails instead of ending the process, and the end of the run reports it. A
  // file-size limit is met the same way, as a write that fails (like a full disk), not as a kill.
  // Every schema a run touches holds open files, so the run may use as many as allowed.
  platform::prepareProcess();
  platform::watchForStopRequests();
  setUpConsole();
  setSessionNoticeHandler([](const std::string& text) { reportProblem("%s", text.c_str()); });
  int status = runTarvek(argc, argv);
  // The session ends here, on every way out of the run, while a client library loaded at run time
  // is still there; what the run did not commit is rolled back.
  closeConnection();
  flushMessages();
  if (std::ferror(stdout)) {
    // The exit status stays as the run ended, but whoever reads the output must learn that it is
    // incomplete.
    reportProblem("standard output could not be written completely: %s", std::strerror(errno));
  }
  // -1 is 255 as an exit status, on Windows too (where it would otherwise be 4294967295).
  return status & 0xff;
}
