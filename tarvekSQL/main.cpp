#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SQLHlp/session_statements.h"
#include "tarvekSQL/console.h"
#include "tarvekSQL/run_frame.h"

namespace {

// A reader that goes away (`tarVek ... | head`) must not end the run half-way: a write to the
// closed pipe then fails instead of killing the process, and the end of the run reports it. A
// file-size limit is met the same way, as a write that fails (like a full disk), not as a kill.
// Every schema a run touches holds open files, so the run may use as many as the hard limit
// allows.
void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  setUpConsole();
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
  return status;
}
