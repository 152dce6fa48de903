// The loop of drain and watch: one file at a time from the inbox into work/, walked to its end
// (spool/walk.h), tried again after a growing wait when it is left for a retry.
#include "spool/spool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/process_launcher.h"
#include "spool/spool_files.h"
#include "spool/spool_lock.h"
#include "spool/walk.h"

namespace spool {

double backoffSeconds(int attempt, double limitSeconds, double jitter) {
  double wait = std::ldexp(1.0, std::min(std::max(attempt, 1) - 1, 40));
  wait = std::min(wait, limitSeconds);
  return wait * (1.0 - 0.25 * jitter);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

class Spool {
 public:
  explicit Spool(const CommandLine& commandLine)
      : folders_(commandLine.folder),
        options_(commandLine.options),
        watching_(commandLine.mode == Mode::kWatch),
        random_(std::random_device()()) {}

  int run();

 private:
  void heartbeat();
  void waitFor(Inbox& inbox, double seconds);
  void writeMetrics();
  void showStatus(const std::string& text) {
    if (watching_) platform::notifyServiceManager("STATUS=" + text);
  }
  SteadyClock::time_point backoff(int attempt) {
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    return SteadyClock::now() +
           std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
               backoffSeconds(attempt, options_.retryLimitSeconds, jitter(random_))));
  }

  const SpoolFolders folders_;
  const Options options_;
  const bool watching_;
  std::mt19937 random_;
  Counters counters_;
  std::size_t incomingFiles_ = 0;
  double oldestIncoming_ = 0;
  SteadyClock::time_point nextWatchdog_ = SteadyClock::now();
  SteadyClock::time_point nextMetrics_ = SteadyClock::now();
  std::uint64_t watchdogInterval_ = 0;  // microseconds
};

// What is due while the spool works or waits: the watchdog's ping, the metrics of every minute.
void Spool::heartbeat() {
  const SteadyClock::time_point now = SteadyClock::now();
  if (watchdogInterval_ > 0 && now >= nextWatchdog_) {
    platform::notifyServiceManager("WATCHDOG=1");
    nextWatchdog_ = now + std::chrono::microseconds(watchdogInterval_ / 2);
  }
  if (now >= nextMetrics_) {
    writeMetrics();
    nextMetrics_ = now + std::chrono::minutes(1);
  }
}

// Waits up to seconds for a change in the inbox or a termination request, keeping the heartbeat.
void Spool::waitFor(Inbox& inbox, double seconds) {
  double wait = std::min(seconds, 60.0);
  if (watchdogInterval_ > 0) wait = std::min(wait, static_cast<double>(watchdogInterval_) / 2e6);
  wait = std::min(wait, std::chrono::duration<double>(nextMetrics_ - SteadyClock::now()).count());
  const int milliseconds = static_cast<int>(std::ceil(std::max(wait, 0.0) * 1000));
  inbox.waitForChange(std::max(milliseconds, 10));
  heartbeat();
}

// The counters to their state file, then the metrics, each replaced durably.
void Spool::writeMetrics() {
  reportFailure(
      writeDurably(folders_.spool + "/" + kStateName, countersText(counters_), false,
                   "cannot write the spool's counters to " + folders_.spool + "/" + kStateName));
  if (options_.metricsPath.empty()) return;
  reportFailure(writeDurably(options_.metricsPath,
                             metricsText(counters_, incomingFiles_, oldestIncoming_), true,
                             "cannot write the metrics to " + options_.metricsPath));
}

int Spool::run() {
  for (const std::string& folder :
       {folders_.incoming, folders_.work, folders_.done, folders_.failed}) {
    if (StepResult made = makeFolder(folder); !made.ok()) {
      reportFailure(made);
      return kExitUsage;
    }
  }
  SpoolLock lock;
  if (StepResult locked = lock.take(folders_.spool); !locked.ok()) {
    reportFailure(locked);
    return kExitTryLater;
  }
  counters_ = parseCounters(readWholeFile(folders_.spool + "/" + kStateName));
  FolderInbox inbox(folders_.incoming, options_.settleSeconds, watching_);
  ProcessLauncher launcher(
      platform::programFolder() + "/tarVek", options_.settingsPath, options_.terminal,
      [this] { heartbeat(); }, [this](const std::string& text) { showStatus(text); });
  FileWalk walk(folders_, options_, launcher, counters_,
                [this](const std::string& text) { showStatus(text); });
  if (watching_) {
    watchdogInterval_ = platform::watchdogMicroseconds();
    platform::notifyServiceManager("READY=1");
    showStatus("watching " + folders_.incoming);
  }
  bool leftForRetry = false;
  int attempt = 0;
  SteadyClock::time_point nextAttempt = SteadyClock::now();
  while (platform::stopRequest() == 0) {
    heartbeat();
    // The file in work/ first, before anything new: its days must reach the recalculation.
    const std::string name = walk.fileInWork();
    if (!name.empty()) {
      const double waitLeft =
          std::chrono::duration<double>(nextAttempt - SteadyClock::now()).count();
      if (waitLeft > 0) {
        showStatus(name + ": waiting to try again");
        waitFor(inbox, waitLeft);
        continue;
      }
      if (attempt > 0) ++(walk.ranBefore(name) ? counters_.thenRetries : counters_.runRetries);
      const WalkOutcome outcome = walk.walk(name);
      if (outcome == WalkOutcome::kStopped) break;
      writeMetrics();
      if (outcome == WalkOutcome::kRetry) {
        if (!watching_) {  // drain does not wait: the next drain tries again
          leftForRetry = true;
          break;
        }
        nextAttempt = backoff(++attempt);
        continue;
      }
      attempt = 0;
      showStatus("watching " + folders_.incoming);
      continue;
    }
    // Nothing in work/: a look at the inbox, and its oldest settled file claimed into work/.
    InboxLook look = inbox.look();
    reportFailure(look.listed);
    for (const auto& [rejected, reason] : look.rejected) walk.reject(inbox, rejected, reason);
    incomingFiles_ = look.waiting;
    oldestIncoming_ = look.oldestSeconds;
    if (!look.next.empty()) {
      if (StepResult claimed = inbox.claim(look.next, folders_.work + "/" + look.next);
          claimed.ok()) {
        --incomingFiles_;
        continue;
      } else {
        reportFailure(claimed);
      }
    }
    if (!watching_) break;
    waitFor(inbox, look.lookAgainInSeconds);
  }
  if (platform::stopRequest() != 0 && !walk.fileInWork().empty()) leftForRetry = true;
  writeMetrics();
  if (watching_) {
    platform::notifyServiceManager("STOPPING=1");
    return kExitDone;
  }
  if (leftForRetry) return kExitTryLater;
  return walk.anyFailed() ? kExitFailed : kExitDone;
}

}  // namespace

int runSpool(const CommandLine& commandLine) {
  Spool spool(commandLine);
  return spool.run();
}

}  // namespace spool
