// The pauses of the run's store (tarvekSQL/run_store.cpp), as the benchmarks make them.
#pragma once

#include "platform/platform.h"
#include "tarvekSQL/run_store.h"

// Asks the kernel for the least timer slack for the pauses of this thread (Linux; elsewhere
// nothing). The run's store does this itself.
inline void tightenSleepTimer() { platform::preparePauses(); }

// The pause before an insert: kInsertPauseMs, or longer when the machine wakes the thread late.
inline void pauseBeforeInsert() { platform::pauseMilliseconds(kInsertPauseMs); }
