// Folders (the spool's): made, synced, listed, and watched for entries that arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform {

// Makes folder and any missing parents; done when it exists afterwards as a folder.
SystemResult makeFolders(const std::string& folder);
// Makes the entries of folder (its renames, creations, removals) durable.
SystemResult syncFolder(const std::string& folder);
// Moves the file at from to the path to (which names nothing yet), durably; failed with the
// system's error of the step that failed. On one file system it is a rename with
// both folders synced; from one file system to another (an archive mounted on a folder of its
// own), the file is copied under the temporary name ".moving-in" in to's folder, synced, renamed
// to to, the folder synced, and only then is from removed and its folder synced. A failure leaves
// from where it was (and at most the temporary copy, which the next move replaces); a kill between
// the rename into place and the removal leaves the file in both places, complete in each.
SystemResult moveFileDurably(const std::string& from, const std::string& to);
// Takes an exclusive lock on the open file without waiting, as lockWithoutWaiting does, but one
// that belongs to this process alone: it ends with the process, and no child process holds it,
// not even one killed between its start and its program (POSIX: a record lock, fcntl F_SETLK, so
// it must not be closed and opened again by the process while it holds it; Windows: LockFileEx on
// a handle that no child inherits). A lock taken this way is tested this way. *failure: the
// system's error for kFailed.
LockOutcome lockForThisProcess(FileHandle file, SystemResult* failure = nullptr);
// Whether a process holds the file at path open for writing, as far as the system can tell
// (Linux: a read lease, which is refused while any process has the file open for writing and
// needs the file's owner or CAP_LEASE; Windows: an open that shares no writing). kCannotTell when
// it cannot be tried (another account's file without the capability, a system without leases).
enum class WriterCheck { kNoWriter, kWriter, kCannotTell };
WriterCheck writerOf(const std::string& path);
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
