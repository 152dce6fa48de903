// What the Windows siblings of this layer share; included by them alone.
#pragma once

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {

inline HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

inline FileHandle fileOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

inline HANDLE streamHandle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Every file of this layer can be read, written, renamed and removed by others while it is open,
// as on POSIX, and is not inherited by child processes.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE openPath(const char* path, DWORD access, DWORD disposition, DWORD flags,
                       SECURITY_ATTRIBUTES* security = nullptr) {
  return CreateFileA(path, access, kShareAll, security, disposition, flags, nullptr);
}

inline FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

inline bool isRegularHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The name of the event that asks the process processId to stop, as Ctrl+Break to it does: a
// parent without a console (a scheduled task's, Wine's) has no Ctrl+Break to send.
std::string stopEventName(unsigned long processId);
// This process's stop event: set with the first stop request, whichever way it came, for
// awaitFolderChange to wait on beside its folder; set by a parent (askChildToStop) to ask for a
// stop. nullptr when it cannot be made.
HANDLE stopEvent();
// Notes the stop request of the stop event, set by a parent (process_windows.cpp).
void noteEventRequest();

}  // namespace platform
