// The loop of drain and watch over an inbox and a launcher (spool/inbox.h, spool/launcher.h): the
// file left in work/ first, else the oldest settled file of the inbox claimed into work/, each
// walked to its end (spool/walk.h); a file left for a retry is tried again after a growing wait
// (watch) or left to the next drain. runSpool (spool/spool.h) gives it the folder incoming/ and
// the launcher of child processes, after taking the spool's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "spool/command_line.h"
#include "spool/counters.h"
#include "spool/inbox.h"
#include "spool/launcher.h"
#include "spool/walk.h"

namespace spool {

class SpoolLoop {
 public:
  // watching: watch (waits for files and between tries, reports to the service manager); else
  // drain.
  SpoolLoop(const SpoolFolders& folders, const Options& options, bool watching);

  // Runs until the inbox has nothing settled left (drain), a file is left for a retry (drain), or
  // a termination request; returns the exit status of drain or watch.
  int run(Inbox& inbox, Launcher& launcher);

  // What is due while the spool works or waits: the watchdog's ping, the metrics of every minute.
  // The launcher calls it while a program runs.
  void heartbeat();
  // The service manager's status line (watch).
  void showStatus(const std::string& text);

 private:
  using SteadyClock = std::chrono::steady_clock;
  void waitFor(Inbox& inbox, double seconds);
  void writeMetrics();
  SteadyClock::time_point backoff(int attempt);

  const SpoolFolders folders_;
  const Options options_;
  const bool watching_;
  std::mt19937 random_;
  Counters counters_;
  SteadyClock::time_point nextWatchdog_ = SteadyClock::now();
  SteadyClock::time_point nextMetrics_ = SteadyClock::now();
  std::uint64_t watchdogInterval_ = 0;  // microseconds
};

}  // namespace spool
