// Folders and their watches on POSIX systems: inotify on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

SystemResult makeFolders(const std::string& folder) {
  if (isFolder(folder.c_str())) return SystemResult();
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0777);
  }
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return lastFailure();
  return isFolder(folder.c_str()) ? SystemResult() : SystemResult::failed(ENOTDIR);
}

SystemResult syncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastFailure();
  const SystemResult synced = fsync(fd) == 0 ? SystemResult() : lastFailure();
  close(fd);
  return synced;
}

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the open file in to a new file at temporary, synced, with in's mode and times; 0 or the
// system's error (errno).
int copyDurably(int in, const struct stat& info, const std::string& temporary) {
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       info.st_mode & 07777);
  if (out < 0) return errno;
  int error = 0;
  char buffer[65536];
  for (off_t offset = 0; error == 0;) {
    const ssize_t got = pread(in, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    offset += got;
    for (ssize_t put = 0; put < got && error == 0;) {
      const ssize_t wrote = write(out, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) error = wrote < 0 ? errno : ENOSPC;
      if (wrote > 0) put += wrote;
    }
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (error == 0 && futimens(out, times) != 0) error = errno;
  if (error == 0 && fsync(out) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

}  // namespace

SystemResult moveFileDurably(const std::string& from, const std::string& to) {
  const std::string fromFolder = folderOf(from);
  const std::string toFolder = folderOf(to);
  if (rename(from.c_str(), to.c_str()) == 0) {
    if (SystemResult synced = syncFolder(toFolder); !synced) return synced;
    return fromFolder != toFolder ? syncFolder(fromFolder) : SystemResult();
  }
  if (errno != EXDEV) return lastFailure();
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return lastFailure();
  struct stat info {};
  int error = fstat(in, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  const std::string temporary = toFolder + "/.moving-in";
  if (error == 0) error = copyDurably(in, info, temporary);
  close(in);
  if (error != 0) return SystemResult::failed(error);
  if (rename(temporary.c_str(), to.c_str()) != 0) {
    const SystemResult failure = lastFailure();
    unlink(temporary.c_str());
    return failure;
  }
  if (SystemResult synced = syncFolder(toFolder); !synced) return synced;
  if (unlink(from.c_str()) != 0) return lastFailure();
  return syncFolder(fromFolder);
}

LockOutcome lockForThisProcess(FileHandle file, SystemResult* failure) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(static_cast<int>(file), F_SETLK, &lock) == 0) return LockOutcome::kLocked;
  if (errno == EACCES || errno == EAGAIN) return LockOutcome::kHeldElsewhere;
  tell(failure, lastFailure());
  return LockOutcome::kFailed;
}

WriterCheck writerOf(const std::string& path) {
#ifdef F_SETLEASE
  const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return WriterCheck::kCannotTell;
  WriterCheck check = WriterCheck::kNoWriter;
  if (fcntl(file, F_SETLEASE, F_RDLCK) != 0) {
    check = errno == EAGAIN ? WriterCheck::kWriter : WriterCheck::kCannotTell;
  } else {
    fcntl(file, F_SETLEASE, F_UNLCK);
  }
  close(file);
  return check;
#else
  (void)path;
  return WriterCheck::kCannotTell;
#endif
}

SystemResult listFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return lastFailure();
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry found;
    found.name = name;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since readdir
      found.kind = PathKind::kOther;
    } else {
      found.kind = S_ISREG(info.st_mode) ? PathKind::kRegular : PathKind::kOther;
      found.isLink = S_ISLNK(info.st_mode);
      found.size = static_cast<std::uint64_t>(info.st_size);
      found.modifiedNanoseconds =
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    entries->push_back(found);
  }
  closedir(dir);
  return SystemResult();
}

namespace {

struct FolderWatch {
  int descriptor = -1;  // inotify's; -1: the folder is looked at on the caller's timer alone
};

}  // namespace

void* watchFolder(const std::string& folder) {
#ifdef __linux__
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  // A file that arrives by rename or creation, or is closed after writing, or whose times change.
  if (inotify_add_watch(fd, folder.c_str(),
                        IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR) < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return new FolderWatch{fd};
#else
  (void)folder;
  return nullptr;
#endif
}

bool awaitFolderChange(void* watch, int timeoutMilliseconds) {
  // The termination requests are held back between the look at stopRequest() and the wait, and
  // let in only during it, so that one that comes in between still ends the wait.
  sigset_t requests;
  sigset_t previous;
  sigemptyset(&requests);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&requests, signal);
  sigprocmask(SIG_BLOCK, &requests, &previous);
  if (stopRequest() != 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  const int fd = watch != nullptr ? static_cast<FolderWatch*>(watch)->descriptor : -1;
  pollfd changed{fd, POLLIN, 0};
  timespec timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000000L};
  int ready =
      ppoll(&changed, fd >= 0 ? 1 : 0, timeoutMilliseconds >= 0 ? &timeout : nullptr, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (ready <= 0 || fd < 0) return false;
  // The events themselves say nothing the caller needs: it looks at the folder.
  char events[4096];
  while (read(fd, events, sizeof events) > 0) {
  }
  return true;
}

void unwatchFolder(void* watch) {
  if (watch == nullptr) return;
  FolderWatch* folderWatch = static_cast<FolderWatch*>(watch);
  if (folderWatch->descriptor >= 0) close(folderWatch->descriptor);
  delete folderWatch;
}

}  // namespace platform
