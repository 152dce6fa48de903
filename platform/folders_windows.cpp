// Folders and their watches on Windows: ReadDirectoryChangesW, or a poll.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/internal_windows.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

SystemResult makeFolders(const std::string& folder) {
  DWORD error = ERROR_SUCCESS;
  // Each folder on the way, from the top; a drive ("C:") or share that cannot be made is there
  // or is not, which the last check finds.
  for (std::size_t end = folder.find_first_of("/\\", 1);;
       end = folder.find_first_of("/\\", end + 1)) {
    const std::string part = folder.substr(0, end);
    if (!part.empty() && !isFolder(part.c_str()) && !CreateDirectoryA(part.c_str(), nullptr)) {
      error = GetLastError();
    }
    if (end == std::string::npos) break;
  }
  if (isFolder(folder.c_str())) return SystemResult();
  return SystemResult::failed(
      static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND));
}

// Nothing to do but to find the folder: renamePath's MOVEFILE_WRITE_THROUGH returns once the
// rename is on the disk, and NTFS writes its changes of folders through its journal. A folder's
// own handle cannot be flushed without write access to it, which a reader of the spool may lack.
SystemResult syncFolder(const std::string& folder) {
  if (isFolder(folder.c_str())) return SystemResult();
  const DWORD error = GetLastError();
  return SystemResult::failed(static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_DIRECTORY));
}

SystemResult listFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data{};
  HANDLE search = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder without entries (a drive's root has no "." to find).
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && isFolder(folder.c_str())) return SystemResult();
    return SystemResult::failed(static_cast<int>(error));
  }
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    // A reparse point (a symbolic link, a junction) is taken for a link, as it is not followed.
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.kind = entry.isLink || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? PathKind::kOther
                     : PathKind::kRegular;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // 100-nanosecond units since 1601-01-01.
    const std::uint64_t units =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    constexpr long long kUnitsTo1970 = 116444736000000000LL;
    entry.modifiedNanoseconds = (static_cast<long long>(units) - kUnitsTo1970) * 100;
    entries->push_back(std::move(entry));
  } while (FindNextFileA(search, &data));
  DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? SystemResult()
                                      : SystemResult::failed(static_cast<int>(error));
}

namespace {

// A folder watched with ReadDirectoryChangesW, whose overlapped read is pending between calls:
// the system collects the changes that come meanwhile and completes the next read with them.
// Where the folder's file system cannot report changes, it is polled.
struct FolderWatch {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE changed = nullptr;  // the read's event
  OVERLAPPED read{};
  bool pending = false;
  alignas(DWORD) char changes[4096];
};

constexpr DWORD kWatchedChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// How long a poll waits before it says that the folder may have changed.
constexpr int kPollMilliseconds = 1000;

void readChanges(FolderWatch* watch) {
  ResetEvent(watch->changed);
  watch->read = OVERLAPPED{};
  watch->read.hEvent = watch->changed;
  watch->pending = ReadDirectoryChangesW(watch->folder, watch->changes, sizeof watch->changes,
                                         FALSE, kWatchedChanges, nullptr, &watch->read, nullptr);
}

// The poll: waits up to timeoutMilliseconds (at most kPollMilliseconds) in steps of 500 ms, and
// ends early when a stop request comes.
bool pollFolder(int timeoutMilliseconds) {
  int left = timeoutMilliseconds < 0 || timeoutMilliseconds > kPollMilliseconds
                 ? kPollMilliseconds
                 : timeoutMilliseconds;
  while (left > 0) {
    if (stopRequest() != 0) return false;
    int step = left < 500 ? left : 500;
    if (stopEvent() == nullptr) {
      Sleep(static_cast<DWORD>(step));
    } else if (WaitForSingleObject(stopEvent(), static_cast<DWORD>(step)) == WAIT_OBJECT_0) {
      noteEventRequest();  // when a parent set it
      return false;
    }
    left -= step;
  }
  return stopRequest() == 0;
}

}  // namespace

void* watchFolder(const std::string& folder) {
  auto* watch = new FolderWatch;
  watch->folder = openPath(folder.c_str(), FILE_LIST_DIRECTORY, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  watch->changed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (watch->folder == INVALID_HANDLE_VALUE || watch->changed == nullptr) {
    DWORD error = GetLastError();
    unwatchFolder(watch);
    SetLastError(error);
    return nullptr;
  }
  // Not pending afterwards: a file system without change reports (a network share of some
  // servers); awaitFolderChange polls.
  readChanges(watch);
  return watch;
}

bool awaitFolderChange(void* watchOfCaller, int timeoutMilliseconds) {
  auto* watch = static_cast<FolderWatch*>(watchOfCaller);
  if (stopRequest() != 0) return false;
  if (!watch->pending) return pollFolder(timeoutMilliseconds);
  HANDLE events[2] = {watch->changed, stopEvent()};
  DWORD count = events[1] != nullptr ? 2 : 1;
  DWORD timeout = timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds);
  DWORD woken = WaitForMultipleObjects(count, events, FALSE, timeout);
  if (woken == WAIT_OBJECT_0 + 1) noteEventRequest();  // when a parent set it
  if (woken != WAIT_OBJECT_0) return false;
  // What changed is not looked at (an overflow of the buffer reports nothing but a change): the
  // caller lists the folder.
  DWORD bytes = 0;
  GetOverlappedResult(watch->folder, &watch->read, &bytes, FALSE);
  readChanges(watch);
  return true;
}

void unwatchFolder(void* watchOfCaller) {
  auto* watch = static_cast<FolderWatch*>(watchOfCaller);
  if (watch == nullptr) return;
  if (watch->pending) {
    // The system writes into changes until the read has ended.
    DWORD bytes = 0;
    CancelIoEx(watch->folder, &watch->read);
    GetOverlappedResult(watch->folder, &watch->read, &bytes, TRUE);
  }
  if (watch->folder != INVALID_HANDLE_VALUE) CloseHandle(watch->folder);
  if (watch->changed != nullptr) CloseHandle(watch->changed);
  delete watch;
}

}  // namespace platform
