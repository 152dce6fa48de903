// Open files and their locks on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/internal_windows.h"
#include "platform/last_error.h"

namespace platform {

namespace {

// The security of a file that the program's own account alone may open, as mode 0600 is on
// POSIX: an access list with that account's one entry, which inherits nothing from the folder.
class OwnerOnlySecurity {
 public:
  // Each step that fails returns early with made_ still false, so attributes() gives nullptr and
  // the new file gets the folder's default access.
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // The first call passes no buffer, only to learn the size that TokenUser needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Storage in uint64_t words keeps TOKEN_USER aligned for its pointer; dividing and adding one
    // rounds up, so 44 bytes become 6 words (48 bytes).
    user_.resize(size / sizeof(std::uint64_t) + 1);
    bool known = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!known) return;
    PSID account = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // One ACL header, one allow entry and the account's SID: room for the single entry that
    // AddAccessAllowedAce adds next.
    DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(account);
    list_.resize(listSize / sizeof(std::uint64_t) + 1);
    ACL* list = reinterpret_cast<ACL*>(list_.data());
    // SE_DACL_PROTECTED keeps the folder's inheritable entries from being merged into the list, so
    // the account's entry stays the only one.
    if (!InitializeAcl(list, listSize, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, account) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    // The handle of the new file is not inherited by child processes.
    attributes_.bInheritHandle = FALSE;
    made_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // nullptr where the account could not be found: the folder's access list then applies.
  SECURITY_ATTRIBUTES* attributes() { return made_ ? &attributes_ : nullptr; }

 private:
  std::vector<std::uint64_t> user_;  // TOKEN_USER, aligned for its pointer
  std::vector<std::uint64_t> list_;  // the ACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool made_ = false;
};

}  // namespace

bool regularFileSize(std::FILE* file, std::uint64_t* size) {
  HANDLE handle = streamHandle(file);
  LARGE_INTEGER bytes{};
  // FILE_TYPE_DISK excludes consoles, pipes and character devices such as NUL, whose size means
  // nothing.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) return false;
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

std::FILE* openDiscardingStream() { return std::fopen("NUL", "wb"); }

namespace {

// The file that CreateFileA gave, telling failure why when it gave none.
FileHandle opened(HANDLE handle, SystemResult* failure) {
  // The reason is read here, right after openPath, before another call can overwrite the thread's
  // last error.
  if (handle == INVALID_HANDLE_VALUE) tell(failure, lastFailure());
  return fileOf(handle);
}

// Done when a call succeeded (nonzero), else the error it left.
SystemResult doneIf(BOOL succeeded) { return succeeded ? SystemResult() : lastFailure(); }

}  // namespace

FileHandle openForUpdate(const char* path, SystemResult* failure) {
  return opened(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL),
                failure);
}

FileHandle openWithoutFollowing(const char* path, bool forWriting, SystemResult* failure) {
  return opened(openPath(path, forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                failure);
}

FileHandle createNewFile(const char* path, SystemResult* failure) {
  return opened(openPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL),
                failure);
}

FileHandle openForWriting(const char* path, SystemResult* failure) {
  return opened(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL),
                failure);
}

FileHandle openForAppend(const char* path, SystemResult* failure) {
  // Opened like any existing file; appending comes from writeSome, which moves to the end before
  // every write. OPEN_EXISTING leaves a removed file removed, failing with a not-found error.
  return opened(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL),
                failure);
}

FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path,
                            SystemResult* failure) {
  static unsigned counter = 0;
  // Built once, outside the loop, so every attempt creates its file with the same owner-only
  // access list.
  OwnerOnlySecurity ownerOnly;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    // The name is the process id in hex, then four hex digits from the tick count and the counter:
    // process 0x1234 with low 16 bits of 0xab gives 1234 followed by 00ab.
    std::snprintf(suffix, sizeof suffix, "%lx%04lx", GetCurrentProcessId(),
                  (GetTickCount() + ++counter * 7919ul) & 0xfffful);
    *path = pathPrefix + suffix;
    HANDLE handle = openPath(path->c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, ownerOnly.attributes());
    if (handle != INVALID_HANDLE_VALUE) return fileOf(handle);
    const SystemResult failed = lastFailure();
    // Only a taken name is tried again, up to 100 attempts; any other error, or a taken name on
    // the last attempt, is returned at once.
    if (!failed.isAlreadyExists() || attempt == 99) {
      tell(failure, failed);
      return kNoFile;
    }
  }
  return kNoFile;
}

SystemResult closeFile(FileHandle file) { return doneIf(CloseHandle(handleOf(file))); }

long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset,
                 SystemResult* failure) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(handleOf(file), bytes, static_cast<DWORD>(size), &read, &place)) {
    // Reading at or past the end fails with ERROR_HANDLE_EOF here, which becomes a count of 0, as
    // pread gives on POSIX.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    tell(failure, lastFailure());
    return -1;
  }
  return read;
}

long long writeSome(FileHandle file, const char* bytes, std::size_t size, SystemResult* failure) {
  LARGE_INTEGER end{};
  DWORD written = 0;
  // Every write first moves the file pointer to the end, so writes through this call always land
  // after the current content.
  if (!SetFilePointerEx(handleOf(file), end, nullptr, FILE_END) ||
      !WriteFile(handleOf(file), bytes, static_cast<DWORD>(size), &written, nullptr)) {
    // Bytes already written are reported as a count even when the call failed, so writeAll can go
    // on from there.
    if (written > 0) return static_cast<long long>(written);
    tell(failure, lastFailure());
    return -1;
  }
  return written;
}

SystemResult truncateFile(FileHandle file, std::uint64_t size) {
  LARGE_INTEGER place{};
  place.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts the file at the file pointer, so the pointer is moved to size first; it
  // stays there afterwards.
  return doneIf(SetFilePointerEx(handleOf(file), place, nullptr, FILE_BEGIN) &&
                SetEndOfFile(handleOf(file)));
}

SystemResult replaceContent(FileHandle file, const char* text, std::size_t size) {
  if (SystemResult truncated = truncateFile(file, 0); !truncated) return truncated;
  DWORD written = 0;
  // truncateFile left the file pointer at 0, so this write starts at offset 0.
  if (!WriteFile(handleOf(file), text, static_cast<DWORD>(size), &written, nullptr)) {
    return lastFailure();
  }
  return written == size ? SystemResult() : SystemResult::failed(0);
}

SystemResult fileSize(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(handleOf(file), &bytes)) return lastFailure();
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return SystemResult();
}

SystemResult syncFile(FileHandle file) { return doneIf(FlushFileBuffers(handleOf(file))); }

SystemResult makeReadableByAll(FileHandle) { return SystemResult(); }

SystemResult fileIdentity(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handleOf(file), &info)) return lastFailure();
  *identity = identityOf(info);
  return SystemResult();
}

bool isRegularOpenFile(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  // A reparse point, such as a symbolic link opened by openWithoutFollowing, is not taken as a
  // regular file.
  if (!isRegularHandle(handleOf(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  *identity = identityOf(info);
  return true;
}

LockOutcome lockWithoutWaiting(FileHandle file, SystemResult* failure) {
  // A lock on Windows keeps other handles from reading and writing the bytes it covers, so it
  // covers one byte far beyond any content: the file itself stays readable for a second run that
  // wants to name the process id written in it.
  OVERLAPPED place{};
  // With Offset left at 0, OffsetHigh 0x40000000 puts the locked byte at 0x40000000 × 2^32 = 2^62.
  place.OffsetHigh = 0x40000000;
  // LOCKFILE_FAIL_IMMEDIATELY makes the call fail at once instead of waiting for the holder to let
  // go.
  if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &place)) {
    return LockOutcome::kLocked;
  }
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
    return LockOutcome::kHeldElsewhere;
  }
  tell(failure, SystemResult::failed(static_cast<int>(error)));
  return LockOutcome::kFailed;
}

}  // namespace platform
