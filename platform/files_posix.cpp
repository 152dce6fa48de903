// Open files and their locks on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/internal_posix.h"

namespace platform {

bool regularFileSize(std::FILE* file, std::uint64_t* size) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::FILE* openDiscardingStream() { return std::fopen("/dev/null", "wb"); }

FileHandle openForUpdate(const char* path) { return open(path, O_RDWR | O_CLOEXEC); }

FileHandle openWithoutFollowing(const char* path, bool forWriting) {
  return open(path, (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

FileHandle createNewFile(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
}

FileHandle openForWriting(const char* path) {
  return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

FileHandle openForAppend(const char* path) { return open(path, O_WRONLY | O_APPEND | O_CLOEXEC); }

FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path) {
  *path = pathPrefix + "XXXXXX";
  return mkostemp(path->data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
}

bool closeFile(FileHandle file) { return close(descriptor(file)) == 0; }

long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset) {
  ssize_t length;
  do {
    length = pread(descriptor(file), bytes, size, static_cast<off_t>(offset));
  } while (length < 0 && errno == EINTR);
  return length;
}

long long writeSome(FileHandle file, const char* bytes, std::size_t size) {
  ssize_t written;
  do {
    written = write(descriptor(file), bytes, size);
  } while (written < 0 && errno == EINTR);
  return written;
}

bool replaceContent(FileHandle file, const char* text, std::size_t size) {
  return ftruncate(descriptor(file), 0) == 0 &&
         pwrite(descriptor(file), text, size, 0) == static_cast<ssize_t>(size);
}

bool fileSize(FileHandle file, std::uint64_t* size) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool truncateFile(FileHandle file, std::uint64_t size) {
  return ftruncate(descriptor(file), static_cast<off_t>(size)) == 0;
}

bool syncFile(FileHandle file) { return fsync(descriptor(file)) == 0; }

bool makeReadableByAll(FileHandle file) { return fchmod(descriptor(file), 0644) == 0; }

bool fileIdentity(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return false;
  *identity = identityOf(info);
  return true;
}

bool isRegularOpenFile(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

LockOutcome lockWithoutWaiting(FileHandle file) {
  if (flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
  return errno == EWOULDBLOCK ? LockOutcome::kHeldElsewhere : LockOutcome::kFailed;
}

}  // namespace platform
