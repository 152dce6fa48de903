// The clock and the pause before each insert.
#pragma once

#include <ctime>

namespace platform {

// The local time of the clock now, with its microseconds.
void localTimeNow(std::tm* local, long* microseconds);

// Readies the pauses of this process (a fine-grained timer); called once before the first.
void preparePauses();
// Waits milliseconds, as close to that as the system allows and never shorter.
void pauseMilliseconds(int milliseconds);

}  // namespace platform
