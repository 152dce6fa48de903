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
#include "platform/last_error.h"

namespace platform {

namespace {

// The file that open() gave, telling failure why when it gave none.
FileHandle opened(int fd, SystemResult* failure) {
  // open() gives -1 on failure, the same value as kNoFile, so the descriptor passes through
  // unchanged and only the reason needs recording.
  if (fd < 0) tell(failure, lastFailure());
  return fd;
}

// Done when a call answered 0, else the error it left.
SystemResult doneIfZero(int answer) { return answer == 0 ? SystemResult() : lastFailure(); }

}  // namespace

bool regularFileSize(std::FILE* file, std::uint64_t* size) {
  struct stat info {};
  // S_ISREG turns away pipes, terminals and devices, whose st_size says nothing about their
  // content.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::FILE* openDiscardingStream() { return std::fopen("/dev/null", "wb"); }

FileHandle openForUpdate(const char* path, SystemResult* failure) {
  return opened(open(path, O_RDWR | O_CLOEXEC), failure);
}

FileHandle openWithoutFollowing(const char* path, bool forWriting, SystemResult* failure) {
  // O_NOFOLLOW makes open fail when the last part of path is a symbolic link; O_NONBLOCK keeps the
  // open of a FIFO from waiting for the other end.
  return opened(open(path, (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK),
                failure);
}

FileHandle createNewFile(const char* path, SystemResult* failure) {
  // O_EXCL with O_CREAT fails with EEXIST when path exists, which isAlreadyExistsError recognizes;
  // the kernel takes the umask off 0666.
  return opened(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666), failure);
}

FileHandle openForWriting(const char* path, SystemResult* failure) {
  return opened(open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), failure);
}

FileHandle openForAppend(const char* path, SystemResult* failure) {
  return opened(open(path, O_WRONLY | O_APPEND | O_CLOEXEC), failure);
}

FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path,
                            SystemResult* failure) {
  *path = pathPrefix + "XXXXXX";
  // mkostemp overwrites the six X characters inside *path in place, which is why the name is built
  // there first and passed as writable data.
  return opened(mkostemp(path->data(), O_CLOEXEC), failure);  // O_CREAT | O_EXCL, mode 0600
}

SystemResult closeFile(FileHandle file) { return doneIfZero(close(descriptor(file))); }

long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset,
                 SystemResult* failure) {
  ssize_t length;
  // A signal that interrupts pread (EINTR) retries the read; pread leaves the descriptor's own
  // offset unchanged.
  do {
    length = pread(descriptor(file), bytes, size, static_cast<off_t>(offset));
  } while (length < 0 && errno == EINTR);
  if (length < 0) tell(failure, lastFailure());
  return length;
}

long long writeSome(FileHandle file, const char* bytes, std::size_t size, SystemResult* failure) {
  ssize_t written;
  do {
    // Retried on EINTR like readAt; a short positive count is returned as it is, and writeAll
    // loops over the rest.
    written = write(descriptor(file), bytes, size);
  } while (written < 0 && errno == EINTR);
  if (written < 0) tell(failure, lastFailure());
  return written;
}

SystemResult replaceContent(FileHandle file, const char* text, std::size_t size) {
  // Truncating first means a shorter text leaves no tail of the old content behind it.
  if (ftruncate(descriptor(file), 0) != 0) return lastFailure();
  ssize_t written = pwrite(descriptor(file), text, size, 0);
  if (written < 0) return lastFailure();
  // Only one pwrite is tried; fewer bytes than size count as a failure with no system code.
  return written == static_cast<ssize_t>(size) ? SystemResult() : SystemResult::failed(0);
}

SystemResult fileSize(FileHandle file, std::uint64_t* size) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return lastFailure();
  *size = static_cast<std::uint64_t>(info.st_size);
  return SystemResult();
}

SystemResult truncateFile(FileHandle file, std::uint64_t size) {
  return doneIfZero(ftruncate(descriptor(file), static_cast<off_t>(size)));
}

SystemResult syncFile(FileHandle file) { return doneIfZero(fsync(descriptor(file))); }

SystemResult makeReadableByAll(FileHandle file) {
  return doneIfZero(fchmod(descriptor(file), 0644));
}

SystemResult fileIdentity(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return lastFailure();
  *identity = identityOf(info);
  return SystemResult();
}

bool isRegularOpenFile(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

LockOutcome lockWithoutWaiting(FileHandle file, SystemResult* failure) {
  // LOCK_NB turns a wait into EWOULDBLOCK when another open file holds the lock; a flock lock is
  // released when the last descriptor of this open file closes.
  if (flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
  if (errno == EWOULDBLOCK) return LockOutcome::kHeldElsewhere;
  tell(failure, lastFailure());
  return LockOutcome::kFailed;
}

}  // namespace platform
