// The clock and the pauses on POSIX systems.
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace platform {

void localTimeNow(std::tm* local, long* microseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, local);
  *microseconds = now.tv_nsec / 1000;
}

void preparePauses() {
#ifdef __linux__
  // The kernel may let a sleep overrun by its timer slack (50 us by default); over thousands of
  // inserts that adds up, so the pauses ask for the least slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void pauseMilliseconds(int milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
