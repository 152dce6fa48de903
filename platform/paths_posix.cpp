// What a path names, and the renames and removals of files, on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/internal_posix.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform {

// stat follows symbolic links, so a link to a regular file yields the identity of the file it
// reaches. A missing path, a folder or a device gives false and leaves identity untouched.
bool regularFileIdentity(const char* path, FileIdentity* identity) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool writtenFileIdentity(const char* path, FileIdentity* identity) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  // A pipe or a socket counts as a written file as well as a regular file, since output sent to
  // either is taken as written. A folder or a device is refused.
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool standardStreamIdentity(std::FILE* stream, FileIdentity* identity) {
  struct stat info {};
  // This is the same test as writtenFileIdentity, made on the stream's open descriptor. It
  // therefore holds for a stream with no known path, such as a redirected standard output.
  if (fstat(fileno(stream), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool isFolder(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// access checks with the real user and group ids. Listing a folder needs read and entering it
// needs execute, so both must be granted.
bool isReadableFolder(const char* path) { return access(path, R_OK | X_OK) == 0; }

bool pathExists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

PathKind pathItself(const char* path, FileIdentity* identity, std::uint64_t* size) {
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link is kOther even when it reaches a regular
  // file. Identity and size are written only for kRegular.
  if (lstat(path, &info) != 0) return PathKind::kMissing;
  if (!S_ISREG(info.st_mode)) return PathKind::kOther;
  *identity = identityOf(info);
  *size = static_cast<std::uint64_t>(info.st_size);
  return PathKind::kRegular;
}

std::string resolvedPath(const char* path) {
  std::string resolved;
  // realpath with a null buffer returns a block from malloc, hence the free. On any failure, such
  // as a missing component, the result stays empty.
  if (char* text = realpath(path, nullptr)) {
    resolved = text;
    std::free(text);
  }
  return resolved;
}

SystemResult nameUnlessTaken(const std::string& temporary, const std::string& target) {
  const SystemResult linked =
      link(temporary.c_str(), target.c_str()) == 0 ? SystemResult() : lastFailure();
  // The temporary name goes in every case: after a successful link the file lives on under target,
  // and after a failure it is discarded.
  unlink(temporary.c_str());
  return linked;
}

namespace {

// Makes the rename of an entry of the folder of path durable; failures are not reported, since
// the file itself is complete by then.
void syncFolderOf(const std::string& path) {
  std::string folder = folderOf(path);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

SystemResult replaceFile(const std::string& temporary, const std::string& target) {
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // new one.
  if (rename(temporary.c_str(), target.c_str()) != 0) return lastFailure();
  syncFolderOf(target);
  return SystemResult();
}

namespace {

std::string followedPath(const char* path) {
  struct stat info {};
  // A path that is not a link, or that cannot be looked at, is returned as given; the error then
  // comes from opening it.
  if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  // As many links in a chain as Linux follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  std::string reached = path;
  std::vector<char> text(PATH_MAX);
  for (int links = 1; S_ISLNK(info.st_mode); ++links) {
    if (links > kMaxLinks) {
      errno = ELOOP;
      return std::string();
    }
    ssize_t length = readlink(reached.c_str(), text.data(), text.size());
    if (length < 0) return std::string();
    // readlink does not report truncation, so a result that fills the whole buffer is treated as
    // too long.
    if (static_cast<std::size_t>(length) == text.size()) {
      errno = ENAMETOOLONG;
      return std::string();
    }
    std::string target(text.data(), static_cast<std::size_t>(length));
    // A relative link names its target from the folder that holds the link.
    reached = target[0] == '/' ? target : folderOf(reached) + "/" + target;
    if (lstat(reached.c_str(), &info) != 0) {
      // A dangling link names a file not yet made, so its folder is resolved and the last name
      // appended, letting the writer create the target. For example, a folder that resolves to "/"
      // gives "/y", not "//y".
      if (errno != ENOENT) return std::string();
      std::string folder = resolvedPath(folderOf(reached).c_str());
      if (folder.empty()) return std::string();
      return (folder == "/" ? folder : folder + "/") + lastNameOf(reached);
    }
  }
  return resolvedPath(reached.c_str());
}

}  // namespace

std::string writeThroughPath(const char* path, SystemResult* failure) {
  std::string reached = followedPath(path);
  // An empty path is the only sign of failure; the errno left by followedPath becomes the reported
  // failure.
  if (reached.empty()) tell(failure, lastFailure());
  return reached;
}

SystemResult takeOwnerOf(const char* replaced, FileHandle file) {
  struct stat old {};
  // When there is no file being replaced, there is no owner to take on, and this counts as
  // success.
  if (stat(replaced, &old) != 0) return errno == ENOENT ? SystemResult() : lastFailure();
  struct stat own {};
  if (fstat(descriptor(file), &own) != 0) return lastFailure();
  // When owner and group already match, the fchown call is skipped.
  if (old.st_uid == own.st_uid && old.st_gid == own.st_gid) return SystemResult();
  if (fchown(descriptor(file), old.st_uid, old.st_gid) != 0) return lastFailure();
  return SystemResult();
}

SystemResult removeFile(const char* path) {
  return unlink(path) == 0 ? SystemResult() : lastFailure();
}

// POSIX paths use '/' alone, so the path is returned unchanged.
std::string withOneSeparator(const std::string& path) { return path; }

bool othersMayAccess(const char* path, unsigned* mode) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  *mode = static_cast<unsigned>(info.st_mode & 0777);
  return (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

SystemResult renamePath(const std::string& from, const std::string& to) {
  // Unlike replaceFile, no sync of the folder follows the rename.
  return rename(from.c_str(), to.c_str()) == 0 ? SystemResult() : lastFailure();
}

}  // namespace platform
