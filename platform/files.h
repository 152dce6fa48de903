// Open files and their locks: what makes a file the same file, the open files of this layer and
// their reads, writes and lock, and the standard streams' files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/errors.h"

namespace platform {

// What makes a file the same file under any of its names: device and inode on POSIX, volume
// serial number and file index on Windows.
// A volume of 0 is one that the system could not tell (Wine, for a file renamed while open); the
// index alone then decides.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity& one, const FileIdentity& other) {
    return one.index == other.index &&
           (one.volume == other.volume || one.volume == 0 || other.volume == 0);
  }
};

// The size of the open stdio file; false when it is no regular file.
bool regularFileSize(std::FILE* file, std::uint64_t* size);

// A stream for writing that discards what it is given (/dev/null, NUL); nullptr when it cannot be
// opened.
std::FILE* openDiscardingStream();

// An open file of this layer: a descriptor on POSIX, a handle on Windows. Files are opened in
// binary mode (no line-end conversion), not inherited by child processes, and can be renamed or
// removed while open.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The calls that return a file return kNoFile when they fail, and fill *failure (when given) with
// why.

// An existing file, for reading and writing.
FileHandle openForUpdate(const char* path, SystemResult* failure = nullptr);
// An existing file for reading, and for writing when forWriting, never through a symbolic link at
// path (which fails), and without waiting for a writer or reader of a pipe.
FileHandle openWithoutFollowing(const char* path, bool forWriting, SystemResult* failure = nullptr);
// A new file for writing (mode 0666 less the umask); fails (isAlreadyExists) when path exists.
FileHandle createNewFile(const char* path, SystemResult* failure = nullptr);
// An existing file for writing, without waiting for a reader of a pipe and never becoming the
// process's controlling terminal.
FileHandle openForWriting(const char* path, SystemResult* failure = nullptr);
// An existing file for appending: each write goes to the end. A file that is gone is not made
// again (isNotFound).
FileHandle openForAppend(const char* path, SystemResult* failure = nullptr);
// A new file, readable and writable by its owner alone, at pathPrefix followed by characters of
// this layer's choice; *path receives its name.
FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path,
                            SystemResult* failure = nullptr);
SystemResult closeFile(FileHandle file);

// Reads up to size bytes from offset; the count read, or -1 (and *failure filled).
long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset,
                 SystemResult* failure = nullptr);
// Writes bytes at the end (a file opened for append) or at the current position; the count
// written (less than size on a full disk), or -1 (and *failure filled).
long long writeSome(FileHandle file, const char* bytes, std::size_t size,
                    SystemResult* failure = nullptr);
// Writes all of bytes; fails when any of them could not be written.
SystemResult writeAll(FileHandle file, const char* bytes, std::size_t size);
// Makes the file's content text alone: truncates it and writes text at offset 0.
SystemResult replaceContent(FileHandle file, const char* text, std::size_t size);
SystemResult fileSize(FileHandle file, std::uint64_t* size);
SystemResult truncateFile(FileHandle file, std::uint64_t size);
// Makes what was written durable.
SystemResult syncFile(FileHandle file);
// Gives the open file the permissions rw-r--r-- (0644) whatever the umask, for a file that other
// accounts read (a metrics collector). Windows: true, with no change (the file keeps the access
// list it was created with).
SystemResult makeReadableByAll(FileHandle file);
SystemResult fileIdentity(FileHandle file, FileIdentity* identity);
// Whether the open file is a regular file, with its identity.
bool isRegularOpenFile(FileHandle file, FileIdentity* identity);

enum class LockOutcome { kLocked, kHeldElsewhere, kFailed };
// Takes an exclusive lock on the open file without waiting. The lock is the process's until the
// file is closed or the process ends, however it ends; it never keeps another process from
// reading or writing the file.
// kFailed fills *failure (when given) with why.
LockOutcome lockWithoutWaiting(FileHandle file, SystemResult* failure = nullptr);

}  // namespace platform
