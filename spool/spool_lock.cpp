/*
 * Keeps one spool per folder with a lock on SPOOL/.lock, taken without waiting; the file holds the
 * holder's process id. take opens the file, making it when it is missing, and tries the lock. Once
 * it holds the lock, it writes its own id, and the handle stays in lock_ until the destructor
 * closes it. spoolHolding opens the same file and tries the lock only to learn whether another
 * process holds it.
 */
#include "spool/spool_lock.h"

#include "spool/spool_files.h"

namespace spool {

namespace {

// The process id that the lock file names, "unknown" when it names none.
std::string pidInLockFile(platform::FileHandle lock) {
  char text[32] = {};
  long long got = platform::readAt(lock, text, sizeof text - 1, 0);
  // An empty file or a failed read leaves pid empty, which is then reported as "unknown".
  std::string pid = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

// Opens the lock file, made when it is missing.
platform::FileHandle openLockFile(const std::string& path, StepResult* refusal) {
  platform::SystemResult failure;
  platform::FileHandle lock = platform::openWithoutFollowing(path.c_str(), true, &failure);
  // Only a missing file is made; any other failure to open is reported at once.
  if (lock == platform::kNoFile && failure.isNotFound()) {
    platform::FileHandle made = platform::createNewFile(path.c_str());
    if (made != platform::kNoFile) platform::closeFile(made);
    // The handle kept comes from this second open, whatever creating the file returned.
    lock = platform::openWithoutFollowing(path.c_str(), true, &failure);
  }
  if (lock == platform::kNoFile) {
    *refusal = systemRefusal(failure, "cannot open the spool's lock file " + path);
  }
  return lock;
}

}  // namespace

SpoolLock::~SpoolLock() {
  if (lock_ != platform::kNoFile) platform::closeFile(lock_);
}

StepResult SpoolLock::take(const std::string& folder) {
  const std::string path = folder + "/" + kLockName;
  StepResult refusal;
  lock_ = openLockFile(path, &refusal);
  if (lock_ == platform::kNoFile) return refusal;
  platform::SystemResult failure;
  const platform::LockOutcome locked = platform::lockWithoutWaiting(lock_, &failure);
  if (locked == platform::LockOutcome::kFailed)
    refusal = systemRefusal(failure, "cannot lock " + path);
  if (locked == platform::LockOutcome::kHeldElsewhere) {
    refusal = StepResult::refused("the spool " + folder +
                                  " is in use by another tarvek-spool (process id " +
                                  pidInLockFile(lock_) + "); this one does not start");
  }
  // A refused take closes the file and clears lock_, which leaves nothing for the destructor to
  // close.
  if (!refusal.ok()) {
    platform::closeFile(lock_);
    lock_ = platform::kNoFile;
    return refusal;
  }
  // The id is written only once the lock is held, so a refused spool never overwrites the holder's
  // id.
  const std::string pid = std::to_string(platform::processId()) + "\n";
  platform::replaceContent(lock_, pid.data(), pid.size());
  return StepResult();
}

std::string spoolHolding(const std::string& folder) {
  const std::string path = folder + "/" + kLockName;
  platform::FileHandle lock = platform::openWithoutFollowing(path.c_str(), true);
  if (lock == platform::kNoFile) return "";
  std::string pid;
  // A failed try counts as no holder, the same as a lock this process could take.
  if (platform::lockWithoutWaiting(lock) == platform::LockOutcome::kHeldElsewhere) {
    pid = pidInLockFile(lock);
  }
  platform::closeFile(lock);
  return pid;
}

}  // namespace spool
