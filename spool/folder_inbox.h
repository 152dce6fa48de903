// The inbox that is a folder (SPOOL/incoming/): the regular files directly in it, the oldest
// first, once their size and time have stayed the same for the settle time; names that a
// collector writes under (a leading dot, .tmp, .part) are left alone (docs/spool.md, Which files
// are taken).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "spool/inbox.h"

namespace spool {

// Whether a name in incoming/ is one the spool takes (a file still being written by a collector
// that writes under a temporary name is left alone): not starting with '.', not ending in ".tmp"
// or ".part".
bool isCandidateName(const std::string& name);

class FolderInbox final : public Inbox {
 public:
  // watching: the folder is watched for changes (watch), else looked at only when asked (drain).
  FolderInbox(const std::string& folder, double settleSeconds, bool watching);
  ~FolderInbox() override;
  FolderInbox(const FolderInbox&) = delete;
  FolderInbox& operator=(const FolderInbox&) = delete;

  InboxLook look() override;
  StepResult claim(const std::string& name, const std::string& path) override;
  StepResult reject(const std::string& name, const std::string& path) override;
  void waitForChange(int milliseconds) override;

 private:
  struct Settling {
    std::uint64_t size = 0;
    long long modified = 0;
    double stableSince = 0;
  };
  StepResult moveOut(const std::string& name, const std::string& path);

  const std::string folder_;
  const double settleSeconds_;
  void* watch_ = nullptr;
  std::map<std::string, Settling> settling_;
};

}  // namespace spool
