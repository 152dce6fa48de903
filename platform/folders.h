// Folders (the spool's): made, synced, listed, and watched for entries that arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {

// Makes folder and any missing parents; done when it exists afterwards as a folder.
SystemResult makeFolders(const std::string& folder);
// Makes the entries of folder (its renames, creations, removals) durable.
SystemResult syncFolder(const std::string& folder);
// One entry of a folder, a symbolic link not followed.
struct FolderEntry {
  std::string name;
  PathKind kind = PathKind::kOther;  // kRegular only for a regular file itself, never a link
  bool isLink = false;
  std::uint64_t size = 0;
  long long modifiedNanoseconds = 0;  // since the epoch
};
// The entries of folder except "." and "..", in no particular order. Fails when it cannot be
// read.
SystemResult listFolder(const std::string& folder, std::vector<FolderEntry>* entries);
// A watch on one folder for entries that arrive or change in it: inotify on Linux; on Windows
// ReadDirectoryChangesW, or a short poll where that is not to be had. nullptr when the folder
// cannot be watched (the caller then looks at it on a timer).
void* watchFolder(const std::string& folder);
// Waits until the watched folder changes, a termination request comes (watchForStopRequests), or
// timeoutMilliseconds pass. True when the folder changed (or may have: a poll). Spends no processor
// time while it waits.
bool awaitFolderChange(void* watch, int timeoutMilliseconds);
void unwatchFolder(void* watch);

}  // namespace platform
