// The process of a run on POSIX systems.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/internal_posix.h"
#include "platform/process.h"

namespace platform {

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

std::size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::size_t>(limit.rlim_cur);
  }
  return 1024;
}

long processId() { return static_cast<long>(getpid()); }

namespace {

volatile sig_atomic_t stopRequested = 0;

void noteStopRequest(int signal) {
  if (stopRequested == 0) stopRequested = signal;
}

}  // namespace

void watchForStopRequests() {
  struct sigaction action {};
  action.sa_handler = noteStopRequest;
  sigemptyset(&action.sa_mask);
  // The handler runs once; the next signal of its kind has the default action again.
  // SA_RESETHAND is the sign bit, given as an unsigned constant.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

int stopRequest() { return stopRequested; }

std::string programFolder() {
  std::vector<char> text(PATH_MAX);
  ssize_t length = readlink("/proc/self/exe", text.data(), text.size() - 1);
  if (length <= 0) return ".";
  return folderOf(std::string(text.data(), static_cast<std::size_t>(length)));
}

}  // namespace platform
