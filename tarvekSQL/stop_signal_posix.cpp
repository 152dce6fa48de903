#include <signal.h>

#include <initializer_list>

#include "tarvekSQL/stop_signal.h"

namespace {

volatile sig_atomic_t requested = 0;

void noteRequest(int signal) {
  if (requested == 0) requested = signal;
}

}  // namespace

void watchForStopRequests() {
  struct sigaction action {};
  action.sa_handler = noteRequest;
  sigemptyset(&action.sa_mask);
  // The handler runs once; the next signal of its kind has the default action again.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

int stopRequest() { return requested; }
