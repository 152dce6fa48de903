// One spool per folder: the lock on SPOOL/.lock, which holds the process id of the spool that
// runs on the folder and ends with its process however it ends (docs/spool.md, One spool per
// folder).
#pragma once

#include <string>

#include "common/step_result.h"
#include "platform/platform.h"

namespace spool {

class SpoolLock {
 public:
  SpoolLock() = default;
  ~SpoolLock();
  SpoolLock(const SpoolLock&) = delete;
  SpoolLock& operator=(const SpoolLock&) = delete;

  // Takes the lock of folder and writes this process's id into it. Refused by the rule "in use by
  // another tarvek-spool" when another process holds it, or by the system.
  StepResult take(const std::string& folder);

 private:
  platform::FileHandle lock_ = platform::kNoFile;
};

// Who holds the lock of folder: the process id that its file names ("unknown" when it names none),
// or "" when no process holds it.
std::string spoolHolding(const std::string& folder);

}  // namespace spool
