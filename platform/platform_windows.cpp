// The platform layer on Windows (built with MinGW-w64).
// clang-format off
// Before windows.h, which would otherwise bring the older winsock.h.
#include <winsock2.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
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

bool isWindows() { return true; }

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

// Ctrl+Break, as stopRequest() names it.
constexpr int kBreakSignal = 21;

// The name of the event that asks the process processId to stop, as Ctrl+Break to it does: a
// parent without a console (a scheduled task's, Wine's) has no Ctrl+Break to send.
std::string stopEventName(unsigned long processId) {
  return "Local\\tarVek-stop-" + std::to_string(processId);
}

// This process's stop event: set with the first stop request, whichever way it came, for
// awaitFolderChange to wait on beside its folder; set by a parent (askChildToStop) to ask for a
// stop. nullptr when it cannot be made.
HANDLE stopEvent() {
  static const HANDLE event =
      CreateEventA(nullptr, TRUE, FALSE, stopEventName(GetCurrentProcessId()).c_str());
  return event;
}

// Notes a stop request; true for the first.
bool noteRequest(int signal) {
  int none = 0;
  if (!stopRequested.compare_exchange_strong(none, signal)) return false;
  if (stopEvent() != nullptr) SetEvent(stopEvent());
  return true;
}

// Whether the first request was the stop event set by a parent, whose Ctrl+Break (askChildToStop
// sends both) may follow: that one is part of the same request.
std::atomic<bool> requestedByEvent{false};
std::atomic<bool> breakOfEventTaken{false};

void noteEventRequest() {
  if (noteRequest(kBreakSignal)) requestedByEvent = true;
}

BOOL WINAPI noteStopRequest(DWORD event) {
  int signal = event == CTRL_C_EVENT       ? 2
               : event == CTRL_BREAK_EVENT ? kBreakSignal
               : event == CTRL_CLOSE_EVENT ? 1
                                           : 0;
  if (signal == 0) return FALSE;
  if (signal == kBreakSignal && requestedByEvent && !breakOfEventTaken.exchange(true)) return TRUE;
  // The first request is noted; a second one gets the default handling, which ends the process.
  return noteRequest(signal) ? TRUE : FALSE;
}

// Waits for the stop event, which a parent may have set before this process watched for it.
DWORD WINAPI awaitStopEvent(void*) {
  if (WaitForSingleObject(stopEvent(), INFINITE) == WAIT_OBJECT_0) noteEventRequest();
  return 0;
}

}  // namespace

void watchForStopRequests() {
  SetConsoleCtrlHandler(noteStopRequest, TRUE);
  if (stopEvent() != nullptr) {
    HANDLE thread = CreateThread(nullptr, 0, awaitStopEvent, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
}

int stopRequest() { return stopRequested.load(); }

// ---------------------------------------------------------------------------------------------

namespace {

// A function of Windows Sockets, found in ws2_32.dll where the process has loaded it: a socket
// that a client library hands out exists only then, and the programs need not link it.
template <typename Function>
Function socketFunction(const char* name) {
  HMODULE sockets = GetModuleHandleW(L"ws2_32.dll");
  if (sockets == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(sockets, name)));
}

}  // namespace

SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds) {
  using PollFunction = int(WSAAPI*)(WSAPOLLFD*, ULONG, INT);
  static const PollFunction poll = socketFunction<PollFunction>("WSAPoll");
  if (poll == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return SocketWait::kFailed;
  }
  WSAPOLLFD descriptor{};
  descriptor.fd = static_cast<SOCKET>(socket);
  descriptor.events = forWriting ? POLLWRNORM : POLLRDNORM;
  int ready = poll(&descriptor, 1, timeoutMilliseconds);
  if (ready > 0) return SocketWait::kReady;
  return ready == 0 ? SocketWait::kTimedOut : SocketWait::kFailed;
}

void shutDownSocket(SocketHandle socket) {
  using ShutdownFunction = int(WSAAPI*)(SOCKET, int);
  static const ShutdownFunction shutDown = socketFunction<ShutdownFunction>("shutdown");
  if (shutDown != nullptr) shutDown(static_cast<SOCKET>(socket), SD_BOTH);
}

void yieldProcessor() { SwitchToThread(); }

// ---------------------------------------------------------------------------------------------
// Child processes, folders watched, the service manager

namespace {

// One argument as the C runtime's parser reads it back (CommandLineToArgvW's rules): quoted when
// it is empty or holds a blank or a quote; inside quotes, a quote is escaped with a backslash, and
// the backslashes just before a quote or the closing quote are doubled. Other backslashes stand
// for themselves.
std::string quotedArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

// The name of an environment entry NAME=VALUE; the hidden entries of the current folder of each
// drive ("=C:=C:\\...") have a name that starts with '='.
std::string entryName(const std::string& entry) {
  std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals == std::string::npos ? entry.size() : equals);
}

// Windows compares environment names without regard to case, as if in capitals (of ASCII; the
// names that matter are ASCII).
int compareNames(const std::string& one, const std::string& other) {
  for (std::size_t i = 0; i < one.size() && i < other.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(one[i]);
    unsigned char b = static_cast<unsigned char>(other[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return a < b ? -1 : 1;
  }
  return one.size() == other.size() ? 0 : one.size() < other.size() ? -1 : 1;
}

// This process's environment with extra's entries added or put in place of those of the same
// name, sorted by name as Windows keeps a block: each entry ends with a zero byte, the block
// with one more.
std::string environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const std::string& added : extra) {
    const std::string name = entryName(added);
    std::erase_if(entries, [&](const std::string& entry) {
      return compareNames(entryName(entry), name) == 0;
    });
    entries.push_back(added);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return compareNames(entryName(a), entryName(b)) < 0;
  });
  std::string block;
  for (const std::string& entry : entries) block.append(entry).push_back('\0');
  block.push_back('\0');
  if (entries.empty()) block.push_back('\0');
  return block;
}

std::string failureText(const std::string& what) {
  int error = lastSystemError();
  return what + ": " + systemErrorText(error);
}

// The child's standard streams: handles that the child inherits, closed here once it has them.
class ChildStreams {
 public:
  ChildStreams() = default;
  ~ChildStreams() {
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    if (error_ != INVALID_HANDLE_VALUE && error_ != output_) CloseHandle(error_);
  }
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;

  bool open(const std::string& outPath, const std::string& errPath, std::string* reason) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input_ = CreateFileA("NUL", GENERIC_READ, kShareAll, &inherited, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input_ == INVALID_HANDLE_VALUE) return (*reason = failureText("NUL")), false;
    output_ = CreateFileA(outPath.c_str(), GENERIC_WRITE, kShareAll, &inherited, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_ == INVALID_HANDLE_VALUE) return (*reason = failureText(outPath)), false;
    // One file for both: one handle, so that their writes follow each other instead of
    // overwriting.
    if (errPath == outPath) {
      error_ = output_;
      return true;
    }
    error_ = CreateFileA(errPath.c_str(), GENERIC_WRITE, kShareAll, &inherited, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error_ == INVALID_HANDLE_VALUE) return (*reason = failureText(errPath)), false;
    return true;
  }

  HANDLE input() const { return input_; }
  HANDLE output() const { return output_; }
  HANDLE error() const { return error_; }
  // The handles the child inherits, each once.
  std::vector<HANDLE> handles() const {
    std::vector<HANDLE> list = {input_, output_};
    if (error_ != output_) list.push_back(error_);
    return list;
  }

 private:
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE error_ = INVALID_HANDLE_VALUE;
};

// The list of handles that CreateProcess lets the child inherit, so that it gets its three
// streams and none of the other inheritable handles that this process may hold.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(std::uint64_t) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    made_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // nullptr where the list could not be made: the child then inherits every inheritable handle.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return made_ ? list() : nullptr; }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  std::vector<HANDLE> handles_;
  std::vector<std::uint64_t> storage_;
  bool initialized_ = false;
  bool made_ = false;
};

}  // namespace

bool startChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, const std::string& outPath,
                const std::string& errPath, ChildProcess* child, std::string* reason) {
  // The program as named, or with .exe added (a name written for both platforms has none).
  std::string file = program;
  if (!isRegularFile(file.c_str()) && isRegularFile((program + ".exe").c_str())) file += ".exe";
  ChildStreams streams;
  if (!streams.open(outPath, errPath, reason)) return false;
  // The program's own name is read back up to its closing quote, without escapes: a path holds
  // no quote.
  std::string commandLine = "\"" + file + "\"";
  for (const std::string& argument : arguments) commandLine += " " + quotedArgument(argument);
  std::string environment = environmentBlock(extraEnvironment);

  InheritedHandles inherited(streams.handles());
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input();
  startup.StartupInfo.hStdOutput = streams.output();
  startup.StartupInfo.hStdError = streams.error();
  startup.lpAttributeList = inherited.attributes();
  // Its own process group, whose Ctrl+Break askChildToStop sends; Ctrl+C of the console reaches
  // this process alone, which passes a stop on as it sees fit.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), nullptr, &startup.StartupInfo, &process)) {
    *reason = failureText(file);
    return false;
  }
  // The child's stop event, made before it runs so that a request it cannot yet watch for is
  // kept; a copy of the handle in the child keeps the event as long as the child lives.
  if (HANDLE stop =
          CreateEventA(nullptr, TRUE, FALSE, stopEventName(process.dwProcessId).c_str())) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), stop, process.hProcess, &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(stop);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child->id = process.dwProcessId;
  child->handle = process.hProcess;
  return true;
}

bool waitChild(ChildProcess& child, int timeoutMilliseconds, int* exitStatus) {
  if (child.handle == nullptr) return false;
  DWORD timeout = timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds);
  if (WaitForSingleObject(child.handle, timeout) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(child.handle, &code);
  CloseHandle(child.handle);
  child.handle = nullptr;
  // The low byte, as a POSIX parent sees an exit status: exit(-1) gives 255.
  *exitStatus = static_cast<int>(code & 0xff);
  return true;
}

void askChildToStop(const ChildProcess& child) {
  const DWORD group = static_cast<DWORD>(child.id);
  // Ctrl+Break to the child's process group (its own: CREATE_NEW_PROCESS_GROUP), where the two
  // share a console. Its stop event in any case: a process without a console has no Ctrl+Break to
  // send, and Wine sends none to another process.
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
  if (HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, stopEventName(group).c_str())) {
    SetEvent(stop);
    CloseHandle(stop);
  }
}

std::string programFolder() {
  char path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  std::string program(path, length);
  std::size_t separator = program.find_last_of("/\\");
  return separator == std::string::npos ? std::string(".") : program.substr(0, separator);
}

bool renamePath(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool makeFolders(const std::string& folder) {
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
  if (isFolder(folder.c_str())) return true;
  SetLastError(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND);
  return false;
}

// Nothing to do but to find the folder: renamePath's MOVEFILE_WRITE_THROUGH returns once the
// rename is on the disk, and NTFS writes its changes of folders through its journal. A folder's
// own handle cannot be flushed without write access to it, which a reader of the spool may lack.
bool syncFolder(const std::string& folder) {
  if (isFolder(folder.c_str())) return true;
  if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DIRECTORY);
  return false;
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data{};
  HANDLE search = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder without entries (a drive's root has no "." to find).
    return GetLastError() == ERROR_FILE_NOT_FOUND && isFolder(folder.c_str());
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
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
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
