// The platform layer on Windows (built with MinGW-w64).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/platform.h"

// Newer than the headers of some MinGW-w64 releases: a waitable timer with the resolution of the
// system's high-resolution clock instead of the timer tick (Windows 10 1803 and later).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {

namespace {

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle fileOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

HANDLE streamHandle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Every file of this layer can be read, written, renamed and removed by others while it is open,
// as on POSIX, and is not inherited by child processes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openPath(const char* path, DWORD access, DWORD disposition, DWORD flags,
                SECURITY_ATTRIBUTES* security = nullptr) {
  return CreateFileA(path, access, kShareAll, security, disposition, flags, nullptr);
}

// The security of a file that the program's own account alone may open, as mode 0600 is on
// POSIX: an access list with that account's one entry, which inherits nothing from the folder.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size / sizeof(std::uint64_t) + 1);
    bool known = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!known) return;
    PSID account = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(account);
    list_.resize(listSize / sizeof(std::uint64_t) + 1);
    ACL* list = reinterpret_cast<ACL*>(list_.data());
    if (!InitializeAcl(list, listSize, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, account) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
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

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool isRegularHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int lastSystemError() { return static_cast<int>(GetLastError()); }

std::string systemErrorText(int error) {
  char text[256] = {};
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                     sizeof text, nullptr);
  // Windows ends its texts with a full stop and CR LF; the messages around them have their own.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  if (length == 0) return "Windows error " + std::to_string(error);
  return text;
}

bool isNotFoundError(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool isAlreadyExistsError(int error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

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

// Regular files alone, as platform.h says for Windows.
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

bool regularFileSize(std::FILE* file, std::uint64_t* size) {
  HANDLE handle = streamHandle(file);
  LARGE_INTEGER bytes{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) return false;
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

std::FILE* openDiscardingStream() { return std::fopen("NUL", "wb"); }

FileHandle openForUpdate(const char* path) {
  return fileOf(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

FileHandle openWithoutFollowing(const char* path, bool forWriting) {
  return fileOf(openPath(path, forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
}

FileHandle createNewFile(const char* path) {
  return fileOf(openPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
}

FileHandle openForWriting(const char* path) {
  return fileOf(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

FileHandle openForAppend(const char* path) {
  return fileOf(openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
}

FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path) {
  static unsigned counter = 0;
  OwnerOnlySecurity ownerOnly;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%lx%04lx", GetCurrentProcessId(),
                  (GetTickCount() + ++counter * 7919ul) & 0xfffful);
    *path = pathPrefix + suffix;
    HANDLE handle = openPath(path->c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, ownerOnly.attributes());
    if (handle != INVALID_HANDLE_VALUE) return fileOf(handle);
    if (!isAlreadyExistsError(lastSystemError())) return kNoFile;
  }
  return kNoFile;
}

bool closeFile(FileHandle file) { return CloseHandle(handleOf(file)); }

long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(handleOf(file), bytes, static_cast<DWORD>(size), &read, &place)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return read;
}

long long writeSome(FileHandle file, const char* bytes, std::size_t size) {
  LARGE_INTEGER end{};
  DWORD written = 0;
  if (!SetFilePointerEx(handleOf(file), end, nullptr, FILE_END) ||
      !WriteFile(handleOf(file), bytes, static_cast<DWORD>(size), &written, nullptr)) {
    return written > 0 ? static_cast<long long>(written) : -1;
  }
  return written;
}

bool writeAll(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    long long n = writeSome(file, bytes + written, size - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool truncateFile(FileHandle file, std::uint64_t size) {
  LARGE_INTEGER place{};
  place.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(handleOf(file), place, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handleOf(file));
}

bool replaceContent(FileHandle file, const char* text, std::size_t size) {
  DWORD written = 0;
  return truncateFile(file, 0) &&
         WriteFile(handleOf(file), text, static_cast<DWORD>(size), &written, nullptr) &&
         written == size;
}

bool fileSize(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(handleOf(file), &bytes)) return false;
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

bool syncFile(FileHandle file) { return FlushFileBuffers(handleOf(file)); }

bool fileIdentity(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handleOf(file), &info)) return false;
  *identity = identityOf(info);
  return true;
}

bool isRegularOpenFile(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!isRegularHandle(handleOf(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  *identity = identityOf(info);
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

LockOutcome lockWithoutWaiting(FileHandle file) {
  // A lock on Windows keeps other handles from reading and writing the bytes it covers, so it
  // covers one byte far beyond any content: the file itself stays readable for a second run that
  // wants to name the process id written in it.
  OVERLAPPED place{};
  place.OffsetHigh = 0x40000000;
  if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &place)) {
    return LockOutcome::kLocked;
  }
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION
             ? LockOutcome::kHeldElsewhere
             : LockOutcome::kFailed;
}

bool nameUnlessTaken(const std::string& temporary, const std::string& target) {
  if (MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD error = GetLastError();
  DeleteFileA(temporary.c_str());
  SetLastError(error);
  return false;
}

bool replaceFile(const std::string& temporary, const std::string& target) {
  return MoveFileExA(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::string writeThroughPath(const char* path) {
  DWORD attributes = GetFileAttributesA(path);  // of a link itself, not of its target
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  // The file that the link reaches; empty for a dangling link, whose target is not read here.
  return resolvedPath(path);
}

// Making another account the owner takes a privilege (SeRestorePrivilege) that an administrator's
// process holds but has not enabled, and alone would not let that account read the file, whose
// access list names the writer alone: the new file stays the writer's.
bool takeOwnerOf(const char*, FileHandle) { return true; }

bool removeFile(const char* path) { return DeleteFileA(path); }

bool othersMayAccess(const char*, unsigned*) { return false; }

// ---------------------------------------------------------------------------------------------

bool isTerminal(std::FILE* stream) {
  // _isatty is true for any character device, the NUL device among them; a console has a mode.
  DWORD mode = 0;
  return GetConsoleMode(streamHandle(stream), &mode);
}

bool prepareStatusLine(std::FILE* stream) {
  HANDLE console = streamHandle(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t terminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(streamHandle(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream) {
  return std::fwrite(bytes, 1, size, stream);
}

namespace {

HANDLE gEchoConsole = nullptr;
DWORD gSavedConsoleMode = 0;

// Ctrl+C or closing the window while the echo is off: the echo comes back first.
BOOL WINAPI restoreEcho(DWORD) {
  if (gEchoConsole != nullptr) SetConsoleMode(gEchoConsole, gSavedConsoleMode);
  return FALSE;
}

}  // namespace

bool withoutEcho(const std::function<bool()>& readLine) {
  HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  gSavedConsoleMode = mode;
  gEchoConsole = console;
  SetConsoleCtrlHandler(restoreEcho, TRUE);
  bool read = false;
  if (SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    read = readLine();
    SetConsoleMode(console, mode);
    // The Enter key was not echoed either.
    std::fputc('\n', stderr);
  }
  gEchoConsole = nullptr;
  SetConsoleCtrlHandler(restoreEcho, FALSE);
  return read;
}

// ---------------------------------------------------------------------------------------------

void wipeSecret(void* data, std::size_t size) { SecureZeroMemory(data, size); }

void prepareProcess() {
  // A run from a scheduled task has nobody to close a dialog box of a missing drive or library.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Text mode: each LF is written as CR LF, and no other byte is changed (no code page is
  // applied). It is the C runtime's default; this keeps it so whatever the linked defaults say.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
}

std::size_t openFileLimit() {
  // SQLite holds its files through Windows handles, of which a process may have millions.
  return 16384;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

void localTimeNow(std::tm* local, long* microseconds) {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // 100-nanosecond units since 1601-01-01.
  std::uint64_t units = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kUnitsTo1970 = 116444736000000000ULL;
  __time64_t seconds = static_cast<__time64_t>((units - kUnitsTo1970) / 10000000ULL);
  *microseconds = static_cast<long>((units / 10) % 1000000);
  _localtime64_s(local, &seconds);
}

namespace {

// The timer of the pauses: a high-resolution waitable timer where Windows has one; else an
// ordinary one, with the system's timer tick shortened to 1 ms for the process.
HANDLE gPauseTimer = nullptr;

LONGLONG counterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

void preparePauses() {
  if (gPauseTimer != nullptr) return;
  gPauseTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
  if (gPauseTimer == nullptr) {
    timeBeginPeriod(1);
    gPauseTimer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
}

void pauseMilliseconds(int milliseconds) {
  preparePauses();
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const LONGLONG end = counterNow() + frequency.QuadPart * milliseconds / 1000;
  // A timer may fire a little early by the performance counter's reckoning: wait again for what is
  // left.
  for (LONGLONG left = end - counterNow(); left > 0; left = end - counterNow()) {
    // Relative due times are negative, in 100-nanosecond units.
    LONGLONG units = left * 10000000 / frequency.QuadPart;
    LARGE_INTEGER due{};
    due.QuadPart = -(units > 0 ? units : 1);
    if (gPauseTimer == nullptr ||
        !SetWaitableTimer(gPauseTimer, &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(gPauseTimer, INFINITE) != WAIT_OBJECT_0) {
      Sleep(static_cast<DWORD>((units + 9999) / 10000));
    }
  }
}

void* allocateAligned(std::size_t alignment, std::size_t bytes) {
  return _aligned_malloc(bytes, alignment);
}

void freeAligned(void* block) { _aligned_free(block); }

// ---------------------------------------------------------------------------------------------

const std::vector<std::string>& oracleClientNames() {
  static const std::vector<std::string> names = {"oci.dll"};
  return names;
}

const char* oracleHomeSubfolder() { return "\\bin\\"; }

const char* oracleClientSearchText() {
  return "oci.dll through the DLL search path (the program's folder, the system folders, PATH)";
}

const char* librarySearchVariable() { return "PATH"; }

std::string libraryFileOf(const std::string& file) {
  if (file.find_first_of("/\\") != std::string::npos) return file;
  // The standard search order of LoadLibrary: the program's folder, the system folder, the
  // Windows folder, the current folder, then PATH.
  std::vector<std::string> folders;
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length > 0 && length < sizeof path) {
    std::string program(path, length);
    std::size_t separator = program.find_last_of("/\\");
    if (separator != std::string::npos) folders.push_back(program.substr(0, separator));
  }
  length = GetSystemDirectoryA(path, sizeof path);
  if (length > 0 && length < sizeof path) folders.emplace_back(path, length);
  length = GetWindowsDirectoryA(path, sizeof path);
  if (length > 0 && length < sizeof path) folders.emplace_back(path, length);
  folders.emplace_back(".");
  if (const char* list = std::getenv("PATH")) {
    const std::string text = list;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) folders.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "\\" + file;
    if (isRegularFile(candidate.c_str())) return candidate;
  }
  return std::string();
}

void* loadLibrary(const std::string& file, std::string* reason) {
  HMODULE library = LoadLibraryA(file.c_str());
  if (library == nullptr) {
    int error = lastSystemError();
    // Named with the file, as the POSIX loader's reasons are.
    *reason = file + ": LoadLibrary error " + std::to_string(error) + ": " + systemErrorText(error);
  }
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string fileOfFunction(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &module)) {
    return std::string();
  }
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

namespace {

// Set by the console's handler thread, read by the run.
std::atomic<int> stopRequested{0};

BOOL WINAPI noteStopRequest(DWORD event) {
  int signal = event == CTRL_C_EVENT       ? 2
               : event == CTRL_BREAK_EVENT ? 21
               : event == CTRL_CLOSE_EVENT ? 1
                                           : 0;
  if (signal == 0) return FALSE;
  int none = 0;
  // The first request is noted; a second one gets the default handling, which ends the process.
  return stopRequested.compare_exchange_strong(none, signal) ? TRUE : FALSE;
}

}  // namespace

void watchForStopRequests() { SetConsoleCtrlHandler(noteStopRequest, TRUE); }

int stopRequest() { return stopRequested.load(); }

}  // namespace platform
