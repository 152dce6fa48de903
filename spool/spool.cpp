// The loop of drain and watch: one file at a time from the inbox into work/, walked to its end
// (spool/walk.h), tried again after a growing wait when it is left for a retry.
#include "spool/spool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/done_limit.h"
#include "spool/journal.h"
#include "spool/process_launcher.h"
#include "spool/retry_note.h"
#include "spool/spool_files.h"
#include "spool/spool_lock.h"
#include "spool/spool_loop.h"
#include "spool/walk.h"

namespace spool {

double backoffSeconds(int attempt, double limitSeconds, double jitter) {
  double wait = std::ldexp(1.0, std::min(std::max(attempt, 1) - 1, 40));
  wait = std::min(wait, limitSeconds);
  return wait * (1.0 - 0.25 * jitter);
}

SpoolLoop::SpoolLoop(const SpoolFolders& folders, const Options& options, bool watching)
    : folders_(folders), options_(options), watching_(watching), random_(std::random_device()()) {}

// What is due while the spool works or waits: the watchdog's ping, the metrics of every minute.
void SpoolLoop::heartbeat() {
  const SteadyClock::time_point now = SteadyClock::now();
  if (watchdogInterval_ > 0 && now >= nextWatchdog_) {
    platform::notifyServiceManager("WATCHDOG=1");
    nextWatchdog_ = now + std::chrono::microseconds(watchdogInterval_ / 2);
  }
  if (now >= nextMetrics_) {
    removeOldDone(folders_.spool, options_.keepDays, todayText());  // --keep-days
    writeMetrics();
    nextMetrics_ = now + std::chrono::minutes(1);
  }
}

// Waits up to seconds for a change in the inbox or a termination request, keeping the heartbeat.
void SpoolLoop::waitFor(Inbox& inbox, double seconds) {
  double wait = std::min(seconds, 60.0);
  if (watchdogInterval_ > 0) wait = std::min(wait, static_cast<double>(watchdogInterval_) / 2e6);
  wait = std::min(wait, std::chrono::duration<double>(nextMetrics_ - SteadyClock::now()).count());
  const int milliseconds = static_cast<int>(std::ceil(std::max(wait, 0.0) * 1000));
  inbox.waitForChange(std::max(milliseconds, 10));
  heartbeat();
}

// The counters to their state file, then the metrics, each replaced durably.
void SpoolLoop::writeMetrics() {
  logFailure(
      writeDurably(folders_.spool + "/" + kStateName, countersText(counters_), false,
                   "cannot write the spool's counters to " + folders_.spool + "/" + kStateName));
  if (options_.metricsPath.empty()) return;
  // The gauges as the folders are at this moment, not as the last look found them.
  logFailure(writeDurably(options_.metricsPath,
                          metricsText(counters_, measureFolders(folders_.spool)), true,
                          "cannot write the metrics to " + options_.metricsPath));
}

int SpoolLoop::run(Inbox& inbox, Launcher& launcher) {
  counters_ = parseCounters(readWholeFile(folders_.spool + "/" + kStateName));
  FileWalk walk(folders_, options_, launcher, counters_,
                [this](const std::string& text) { showStatus(text); });
  walk.removeLeftovers();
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
        noteNextTry(
            folders_.work, name,
            nowSeconds() + std::chrono::duration<double>(nextAttempt - SteadyClock::now()).count());
        continue;
      }
      attempt = 0;
      showStatus("watching " + folders_.incoming);
      continue;
    }
    // Nothing in work/: a look at the inbox, and its oldest settled file claimed into work/.
    InboxLook look = inbox.look();
    logFailure(look.listed);
    for (const auto& [rejected, reason] : look.rejected) walk.reject(inbox, rejected, reason);
    if (!look.next.empty()) {
      const StepResult claimed = inbox.claim(look.next, folders_.work + "/" + look.next);
      logFailure(claimed);
      if (claimed.ok()) continue;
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

SpoolLoop::SteadyClock::time_point SpoolLoop::backoff(int attempt) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  return SteadyClock::now() +
         std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
             backoffSeconds(attempt, options_.retryLimitSeconds, jitter(random_))));
}

void SpoolLoop::showStatus(const std::string& text) {
  if (watching_) platform::notifyServiceManager("STATUS=" + text);
}

int runSpool(const CommandLine& commandLine) {
  const SpoolFolders folders(commandLine.folder);
  for (const std::string& folder : {folders.incoming, folders.work, folders.done, folders.failed}) {
    if (StepResult made = makeFolder(folder); !made.ok()) {
      logFailure(made);
      return kExitUsage;
    }
  }
  // One spool per folder, before anything in it is touched.
  SpoolLock lock;
  if (StepResult locked = lock.take(folders.spool); !locked.ok()) {
    logFailure(locked);
    return kExitTryLater;
  }
  const Options& options = commandLine.options;
  const bool watching = commandLine.mode == Mode::kWatch;
  SpoolLoop loop(folders, options, watching);
  FolderInbox inbox(folders.incoming, options.settleSeconds, watching);
  ProcessLauncher launcher(
      platform::programFolder() + "/tarVek", options.settingsPath, options.terminal,
      [&loop] { loop.heartbeat(); }, [&loop](const std::string& text) { loop.showStatus(text); });
  return loop.run(inbox, launcher);
}

}  // namespace spool
