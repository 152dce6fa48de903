// What differs between POSIX systems and Windows, and nothing else: files and their locks, the
// console, the pause before each insert, loading a library at run time, the process. One
// implementation per platform, chosen by the build: platform_posix.cpp and platform_windows.cpp.
//
// Failures: a call that fails returns false, kNoFile or -1 and leaves the system's error for
// lastSystemError() (errno on POSIX, GetLastError() on Windows), to be read before the next call
// of this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Checks the arguments of a function that takes a printf format (its parameter number format, the
// arguments from first): as GNU's printf, which MinGW-w64 supplies on Windows.
#if defined(__MINGW32__)
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#endif

namespace platform {

// ---------------------------------------------------------------------------------------------
// Errors

int lastSystemError();
std::string systemErrorText(int error);
bool isNotFoundError(int error);       // no such file
bool isAlreadyExistsError(int error);  // the name is taken

// ---------------------------------------------------------------------------------------------
// Files

// What makes a file the same file under any of its names: device and inode on POSIX, volume
// serial number and file index on Windows.
// A volume of 0 is one that the system could not tell (Wine, for a file renamed while open); the
// index alone then decides.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity& one, const FileIdentity& other) {
    return one.index == other.index &&
           (one.volume == other.volume || one.volume == 0 || other.volume == 0);
  }
};

// The identity of the regular file at path. False when path names no regular file (missing, a
// folder, a device).
bool regularFileIdentity(const char* path, FileIdentity* identity);
inline bool isRegularFile(const char* path) {
  FileIdentity ignored;
  return regularFileIdentity(path, &ignored);
}
// Whether path is a folder, and whether its entries can be listed and opened.
bool isFolder(const char* path);
bool isReadableFolder(const char* path);
// The identity of the file or pipe that a write to path reaches, links followed: a regular file,
// a named pipe or a socket, and on Linux the pipe behind /proc/self/fd/N. False for anything else
// (missing, a folder, a device such as /dev/null or a terminal); on Windows for anything but a
// regular file.
bool writtenFileIdentity(const char* path, FileIdentity* identity);
// The same for the file or pipe that stream (stdout or stderr) of this process writes to; false
// for a terminal or console, a device, or a stream without an open file.
bool standardStreamIdentity(std::FILE* stream, FileIdentity* identity);
// Whether path names anything at all (a file, a folder, a device).
bool pathExists(const char* path);
// The size of the open stdio file; false when it is no regular file.
bool regularFileSize(std::FILE* file, std::uint64_t* size);

// A stream for writing that discards what it is given (/dev/null, NUL); nullptr when it cannot be
// opened.
std::FILE* openDiscardingStream();

// An open file of this layer: a descriptor on POSIX, a handle on Windows. Files are opened in
// binary mode (no line-end conversion), not inherited by child processes, and can be renamed or
// removed while open.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// An existing file, for reading and writing.
FileHandle openForUpdate(const char* path);
// An existing file for reading, and for writing when forWriting, never through a symbolic link at
// path (which fails), and without waiting for a writer or reader of a pipe.
FileHandle openWithoutFollowing(const char* path, bool forWriting);
// A new file for writing (mode 0666 less the umask); fails (isAlreadyExistsError) when path exists.
FileHandle createNewFile(const char* path);
// An existing file for writing, without waiting for a reader of a pipe and never becoming the
// process's controlling terminal.
FileHandle openForWriting(const char* path);
// For appending, created (mode 0666 less the umask) when missing: each write goes to the end.
FileHandle openForAppend(const char* path);
// A new file, readable and writable by its owner alone, at pathPrefix followed by characters of
// this layer's choice; *path receives its name.
FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path);
bool closeFile(FileHandle file);

// Reads up to size bytes from offset; the count read, or -1.
long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset);
// Writes bytes at the end (a file opened for append) or at the current position; the count
// written (less than size on a full disk), or -1.
long long writeSome(FileHandle file, const char* bytes, std::size_t size);
// Writes all of bytes; false when any of them could not be written.
bool writeAll(FileHandle file, const char* bytes, std::size_t size);
// Makes the file's content text alone: truncates it and writes text at offset 0.
bool replaceContent(FileHandle file, const char* text, std::size_t size);
bool fileSize(FileHandle file, std::uint64_t* size);
bool truncateFile(FileHandle file, std::uint64_t size);
// Makes what was written durable.
bool syncFile(FileHandle file);
bool fileIdentity(FileHandle file, FileIdentity* identity);
// Whether the open file is a regular file, with its identity.
bool isRegularOpenFile(FileHandle file, FileIdentity* identity);

// What path itself names, a symbolic link not followed: nothing, a regular file (with its
// identity and size), or anything else (a link, a folder, a device).
enum class PathKind { kMissing, kRegular, kOther };
PathKind pathItself(const char* path, FileIdentity* identity, std::uint64_t* size);
// The absolute path of the file that path reaches, links resolved; empty when it cannot be told.
std::string resolvedPath(const char* path);

enum class LockOutcome { kLocked, kHeldElsewhere, kFailed };
// Takes an exclusive lock on the open file without waiting. The lock is the process's until the
// file is closed or the process ends, however it ends; it never keeps another process from
// reading or writing the file.
LockOutcome lockWithoutWaiting(FileHandle file);

// Gives the file at temporary the name target unless target exists already; the name temporary
// is gone afterwards either way. False (isAlreadyExistsError) when target exists.
bool nameUnlessTaken(const std::string& temporary, const std::string& target);
// Puts the file at temporary in place of target, atomically: a reader finds the old file or the
// new one, never neither nor a part. Then makes the change of the folder durable where the
// platform allows.
bool replaceFile(const std::string& temporary, const std::string& target);
// The file that a new file written for path replaces: path itself when it is no symbolic link;
// for a link, the absolute path at which its chain of links ends, so that the new file goes to the
// link's target and the link stays a link. A chain that ends at a name that nothing has (a
// dangling link) gives that name in its folder, resolved, when the folder exists. Empty when the
// chain cannot be followed: a loop, a missing folder, a link that cannot be read (Windows: also a
// dangling link, whose target is not read).
std::string writeThroughPath(const char* path);
// Gives the open file, a new file about to replace the file at replaced, that file's owner and
// group, so that a file rewritten by the administrator stays its account's. True when nothing is
// to be done (replaced is missing or has the open file's owner and group already) or the change
// is made; false (the system's error) when the system refuses it, as it does for an account other
// than the administrator giving its file to another account or to a group it is not a member of,
// or when replaced cannot be looked at. Windows: true, with no change: the new file stays the
// writer's, with its owner-only access list (createUniqueFile); giving it to another account
// would take a privilege and a new access list.
bool takeOwnerOf(const char* replaced, FileHandle file);
bool removeFile(const char* path);
// Whether accounts other than the owner may read or write path (POSIX permission bits; false on
// Windows, whose access lists are not looked at). *mode receives the permission bits.
bool othersMayAccess(const char* path, unsigned* mode);

// ---------------------------------------------------------------------------------------------
// The console

// Whether stream (stdin, stdout or stderr) is a terminal or console.
bool isTerminal(std::FILE* stream);
// Readies stream, a terminal, for the status line's carriage return and "erase to the end of the
// line"; false when it cannot show them.
bool prepareStatusLine(std::FILE* stream);
// The width of the terminal of stream in columns; 0 when unknown.
std::size_t terminalWidth(std::FILE* stream);
// fwrite without taking the stream's lock each time (one thread writes).
std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream);
// Calls readLine with the echo of the terminal on standard input turned off (Enter still moves to
// the next line); the echo is back on afterwards, also when the process is interrupted. False,
// without calling readLine, when the echo cannot be turned off; else readLine's answer.
bool withoutEcho(const std::function<bool()>& readLine);

// ---------------------------------------------------------------------------------------------
// The process

// Overwrites size bytes at data with zeros in a way that the compiler does not drop as a dead
// store (a password that is no longer needed).
void wipeSecret(void* data, std::size_t size);

// Readies the process of a run: a write to a pipe whose reader went away, or beyond the file-size
// limit, fails instead of ending the process; the limit of open files is raised as far as allowed;
// standard output and standard error write their line ends as the platform's text files have them
// (CR LF on Windows), with no other change of a byte; no dialog box stops an unattended run.
void prepareProcess();
// Termination requests to a run: SIGTERM, SIGINT and SIGHUP on POSIX systems; Ctrl+C, Ctrl+Break
// and the closing of the console window on Windows. From watchForStopRequests() on, a request is
// noted instead of ending the process, so that the run can finish the booking it is on and end
// in order; a second request ends the process at once. stopRequest() is the signal number of the
// first request (Windows: 2 for Ctrl+C, 21 for Ctrl+Break, 1 for a closed console), 0 while none
// came.
void watchForStopRequests();
int stopRequest();
// How many files the process may have open at once.
std::size_t openFileLimit();
long processId();
// The local time of the clock now, with its microseconds.
void localTimeNow(std::tm* local, long* microseconds);

// Readies the pauses of this process (a fine-grained timer); called once before the first.
void preparePauses();
// Waits milliseconds, as close to that as the system allows and never shorter.
void pauseMilliseconds(int milliseconds);

// Memory for large arrays, aligned to alignment (a power of two); freed with freeAligned. Blocks
// are offered for huge pages where the system has them. nullptr when there is none.
void* allocateAligned(std::size_t alignment, std::size_t bytes);
void freeAligned(void* block);

// ---------------------------------------------------------------------------------------------
// Libraries loaded at run time

// Whether this is the Windows build, for the few names that a caller chooses by platform (the file
// names of a client library, the variable of the loader's search path): chosen by the build, so
// that the caller has no platform conditional.
bool isWindows();

// The file that loadLibrary(file) would open, as far as this layer can tell without loading it:
// file itself when it names a folder (holds a separator), else the first regular file of that
// name in the folders that the system's loader searches and this layer knows (POSIX:
// LD_LIBRARY_PATH's; Windows: the program's folder, the system folders, the current folder, then
// PATH's). Empty when none of them holds it: the loader may still find it in places of its own
// (its cache, the executable's run path).
std::string libraryFileOf(const std::string& file);
// The loaded library, or nullptr with *reason saying why not.
void* loadLibrary(const std::string& file, std::string* reason);
void* librarySymbol(void* library, const char* name);
void unloadLibrary(void* library);
// The file that holds the function at address, when the platform can tell; empty otherwise.
std::string fileOfFunction(const void* address);

// ---------------------------------------------------------------------------------------------
// The socket of a database client library

// A socket that a client library opened and hands out (libpq's PQsocket): a descriptor on POSIX,
// a SOCKET on Windows. This layer never opens or closes one.
using SocketHandle = std::intptr_t;

enum class SocketWait {
  kReady,        // the socket can be read (or written), or it has an error or was closed: a read
                 // or write then tells which
  kTimedOut,     // the time passed first
  kInterrupted,  // a signal came first (POSIX); the caller waits again
  kFailed,       // the wait failed; the system's error for lastSystemError()
};
// Waits until socket can be read (forWriting false) or written, or timeoutMilliseconds pass (-1:
// as long as it takes). Spends no processor time while it waits. REQUIRES: socket is open.
SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds);
inline SocketWait waitForReadable(SocketHandle socket, int timeoutMilliseconds) {
  return waitForSocket(socket, false, timeoutMilliseconds);
}
// Shuts both directions of socket down, so that its owner's next read or write fails at once (a
// server that stopped answering is given up); the socket stays open for its owner to close.
void shutDownSocket(SocketHandle socket);
// Gives the rest of this thread's time slice to another thread that is ready to run, if any, and
// returns at once otherwise: a short watch for an answer that is about to come.
void yieldProcessor();

// ---------------------------------------------------------------------------------------------
// Child processes, folders watched, the service manager (the spool)

// A program started by startChild; id is its process id, handle the platform's own (a process
// handle on Windows, unused on POSIX).
struct ChildProcess {
  long long id = 0;
  void* handle = nullptr;
};
// Starts program (a path) with arguments (not including the program itself), no shell involved;
// its standard input reads the null device, its standard output and standard error are written to
// the files outPath and errPath (created, or emptied). extraEnvironment: NAME=VALUE entries added
// to (or replacing those of) this process's environment for the child. False with *reason when it
// could not be started.
bool startChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, const std::string& outPath,
                const std::string& errPath, ChildProcess* child, std::string* reason);
// Waits at most timeoutMilliseconds (-1: as long as it takes) for child to end. True when it
// ended: *exitStatus is its exit status (0 to 255), or 128 + the signal that ended it on POSIX.
// The child's resources are released then.
bool waitChild(ChildProcess& child, int timeoutMilliseconds, int* exitStatus);
// Asks child to end as a termination request does (SIGTERM; on Windows Ctrl+Break to its console
// process group, and the child's stop event, which watchForStopRequests watches: a parent without
// a console, or under Wine, has no Ctrl+Break to send), so that a run finishes the booking it is
// on.
void askChildToStop(const ChildProcess& child);
// The folder that holds the running program's file (for the programs beside it).
std::string programFolder();
// Renames from to to within one file system; to must not exist or is replaced. False on failure.
bool renamePath(const std::string& from, const std::string& to);
// Makes folder and any missing parents; true when it exists afterwards as a folder.
bool makeFolders(const std::string& folder);
// Makes the entries of folder (its renames, creations, removals) durable.
bool syncFolder(const std::string& folder);
// One entry of a folder, a symbolic link not followed.
struct FolderEntry {
  std::string name;
  PathKind kind = PathKind::kOther;  // kRegular only for a regular file itself, never a link
  bool isLink = false;
  std::uint64_t size = 0;
  long long modifiedNanoseconds = 0;  // since the epoch
};
// The entries of folder except "." and "..", in no particular order. False when it cannot be
// read.
bool listFolder(const std::string& folder, std::vector<FolderEntry>* entries);
// A watch on one folder for entries that arrive or change in it: inotify on Linux; on Windows
// ReadDirectoryChangesW, or a short poll where that is not to be had. nullptr when the folder
// cannot be watched (the caller then looks at it on a timer).
void* watchFolder(const std::string& folder);
// Waits until the watched folder changes, a termination request comes (watchForStopRequests), or
// timeoutMilliseconds pass. True when the folder changed (or may have: a poll). Spends no processor
// time while it waits.
bool awaitFolderChange(void* watch, int timeoutMilliseconds);
void unwatchFolder(void* watch);
// The service manager's notifications, which tarvek-spool alone sends: their siblings are
// service_posix.cpp and service_windows.cpp, built into the spool and not into the library of
// tarVek and tarvek-admin, so that only the spool needs libsystemd.
//
// Tells the service manager state ("READY=1", "STATUS=...", "WATCHDOG=1") when the process runs
// under one that asks for it (NOTIFY_SOCKET under systemd); nothing otherwise, and nothing on
// Windows.
void notifyServiceManager(const std::string& state);
// The service manager's watchdog interval in microseconds (WATCHDOG_USEC for this process), 0
// when there is none.
std::uint64_t watchdogMicroseconds();

}  // namespace platform
