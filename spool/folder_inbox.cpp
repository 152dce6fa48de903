/*
 * Presents the folder incoming/ as an inbox. Each look lists the folder, skips names of files
 * still being written, rejects entries that are not regular files, and picks the settled file with
 * the oldest modification time. Settling state lasts between looks in settling_, keyed by name.
 * claim and reject both end in moveOut, which renames, syncs both folders and forgets the name's
 * settling state.
 */
#include "spool/folder_inbox.h"

#include <algorithm>

#include "platform/platform.h"
#include "spool/spool_files.h"

namespace spool {

bool isCandidateName(const std::string& name) {
  return !name.empty() && name[0] != '.' && !endsWith(name, ".tmp") && !endsWith(name, ".part");
}

FolderInbox::FolderInbox(const std::string& folder, double settleSeconds, bool watching)
    : folder_(folder), settleSeconds_(settleSeconds) {
  // When not watching, watch_ stays null.
  if (watching) watch_ = platform::watchFolder(folder_);
}

FolderInbox::~FolderInbox() {
  if (watch_ != nullptr) platform::unwatchFolder(watch_);
}

InboxLook FolderInbox::look() {
  InboxLook look;
  std::vector<platform::FolderEntry> entries;
  if (platform::SystemResult listed = platform::listFolder(folder_, &entries); !listed) {
    look.listed = systemRefusal(listed, "cannot read the folder " + folder_);
    return look;
  }
  const double now = nowSeconds();
  std::map<std::string, Settling> seen;
  const platform::FolderEntry* oldest = nullptr;
  for (const platform::FolderEntry& entry : entries) {
    if (!isCandidateName(entry.name)) continue;
    if (entry.kind != platform::PathKind::kRegular) {
      look.rejected.emplace_back(entry.name, entry.isLink
                                                 ? "a symbolic link, which the spool never follows"
                                                 : "not a regular file");
      continue;
    }
    ++look.waiting;
    const double modified = static_cast<double>(entry.modifiedNanoseconds) / 1e9;
    look.oldestSeconds = std::max(look.oldestSeconds, now - modified);
    // Settled: unchanged in size and time for the settle time. The file's own time counts when
    // it lies in the past; a time in the future counts from when the spool first saw it so.
    Settling state{entry.size, entry.modifiedNanoseconds, std::min(modified, now)};
    const auto before = settling_.find(entry.name);
    if (before != settling_.end() && before->second.size == entry.size &&
        before->second.modified == entry.modifiedNanoseconds) {
      // min keeps the earlier start, so a future time counted from first sight does not restart at
      // each look.
      state.stableSince = std::min(state.stableSince, before->second.stableSince);
    } else if (before != settling_.end()) {
      state.stableSince = now;
    }
    seen[entry.name] = state;
    const double left = settleSeconds_ - (now - state.stableSince);
    // A file still settling lowers lookAgainInSeconds to the least time left, never above the
    // value it started with.
    if (left > 0) {
      look.lookAgainInSeconds = std::min(look.lookAgainInSeconds, left);
      continue;
    }
    // Ties on modification time go to the smaller name, so the choice does not depend on listing
    // order; oldest points into entries, which is not changed before it is read.
    if (oldest == nullptr || entry.modifiedNanoseconds < oldest->modifiedNanoseconds ||
        (entry.modifiedNanoseconds == oldest->modifiedNanoseconds && entry.name < oldest->name)) {
      oldest = &entry;
    }
  }
  // Replacing rather than merging drops the state of files that have left the folder.
  settling_ = seen;
  if (oldest != nullptr) look.next = oldest->name;
  return look;
}

// A rename into another folder of the spool, made durable in both folders: the file is in one of
// them after a kill, never in neither.
StepResult FolderInbox::moveOut(const std::string& name, const std::string& path) {
  if (platform::SystemResult moved = platform::renamePath(folder_ + "/" + name, path); !moved) {
    return systemRefusal(moved, "cannot move " + name + " into " + path.substr(0, path.rfind('/')));
  }
  // The destination folder is what precedes path's last '/'; it is synced, then the source folder.
  platform::syncFolder(path.substr(0, path.rfind('/')));
  platform::syncFolder(folder_);
  // Forgetting the name makes a later file of the same name settle afresh.
  settling_.erase(name);
  return StepResult();
}

StepResult FolderInbox::claim(const std::string& name, const std::string& path) {
  return moveOut(name, path);
}

StepResult FolderInbox::reject(const std::string& name, const std::string& path) {
  return moveOut(name, path);
}

void FolderInbox::waitForChange(int milliseconds) {
  platform::awaitFolderChange(watch_, milliseconds);
}

}  // namespace spool
