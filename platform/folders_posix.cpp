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
