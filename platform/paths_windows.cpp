// What a path names, and the renames and removals of files, on Windows.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/internal_windows.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform {

bool regularFileIdentity(const char* path, FileIdentity* identity) {
  // No access asked for: the file's information is readable even while others hold it.
  HANDLE handle = openPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular = isRegularHandle(handle, &info);
  CloseHandle(handle);
  if (regular) *identity = identityOf(info);
  return regular;
}

// Regular files alone, as paths.h says for Windows.
bool writtenFileIdentity(const char* path, FileIdentity* identity) {
  return regularFileIdentity(path, identity);
}

bool standardStreamIdentity(std::FILE* stream, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!isRegularHandle(streamHandle(stream), &info)) return false;
  *identity = identityOf(info);
  return true;
}

bool isFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isReadableFolder(const char* path) {
  HANDLE folder = openPath(path, FILE_LIST_DIRECTORY, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) return false;
  CloseHandle(folder);
  return true;
}

bool pathExists(const char* path) {
  HANDLE handle = openPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

PathKind pathItself(const char* path, FileIdentity* identity, std::uint64_t* size) {
  HANDLE handle =
      openPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return PathKind::kMissing;
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular =
      isRegularHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  CloseHandle(handle);
  if (!regular) return PathKind::kOther;
  *identity = identityOf(info);
  *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return PathKind::kRegular;
}

std::string resolvedPath(const char* path) {
  HANDLE handle = openPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  char text[MAX_PATH * 4] = {};
  DWORD length = GetFinalPathNameByHandleA(handle, text, sizeof text, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= sizeof text) return std::string();
  std::string resolved(text, length);
  // The form \\?\C:\... is for the wide calls; the ANSI calls take C:\...
  if (resolved.starts_with("\\\\?\\") && resolved.size() > 6 && resolved[5] == ':') {
    resolved.erase(0, 4);
  }
  return resolved;
}

SystemResult nameUnlessTaken(const std::string& temporary, const std::string& target) {
  if (MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return SystemResult();
  const SystemResult failed = lastFailure();
  DeleteFileA(temporary.c_str());
  return failed;
}

SystemResult replaceFile(const std::string& temporary, const std::string& target) {
  if (MoveFileExA(temporary.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SystemResult();
  }
  return lastFailure();
}

std::string writeThroughPath(const char* path, SystemResult* failure) {
  DWORD attributes = GetFileAttributesA(path);  // of a link itself, not of its target
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  // The file that the link reaches; empty for a dangling link, whose target is not read here.
  std::string reached = resolvedPath(path);
  if (reached.empty()) tell(failure, lastFailure());
  return reached;
}

// Making another account the owner takes a privilege (SeRestorePrivilege) that an administrator's
// process holds but has not enabled, and alone would not let that account read the file, whose
// access list names the writer alone: the new file stays the writer's.
SystemResult takeOwnerOf(const char*, FileHandle) { return SystemResult(); }

SystemResult removeFile(const char* path) {
  return DeleteFileA(path) ? SystemResult() : lastFailure();
}

std::string withOneSeparator(const std::string& path) {
  std::string oneSeparator = path;
  for (char& c : oneSeparator) {
    if (c == '\\') c = '/';
  }
  return oneSeparator;
}

bool othersMayAccess(const char*, unsigned*) { return false; }

SystemResult renamePath(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SystemResult();
  }
  return lastFailure();
}

}  // namespace platform
