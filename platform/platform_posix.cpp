// The platform layer on POSIX systems (Linux).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// The device and inode pair names a file whatever path reached it. Two paths, or a path and an
// open descriptor, name the same file exactly when their identities are equal.
FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

int descriptor(FileHandle file) { return static_cast<int>(file); }

}  // namespace

// errno must be read before any other call that could set it.
int lastSystemError() { return errno; }
std::string systemErrorText(int error) { return std::strerror(error); }
bool isNotFoundError(int error) { return error == ENOENT; }
bool isAlreadyExistsError(int error) { return error == EEXIST; }

bool regularFileIdentity(const char* path, FileIdentity* identity) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool writtenFileIdentity(const char* path, FileIdentity* identity) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  // A pipe or socket counts as written output as well as a regular file.
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool standardStreamIdentity(std::FILE* stream, FileIdentity* identity) {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

bool isFolder(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool isReadableFolder(const char* path) { return access(path, R_OK | X_OK) == 0; }

bool pathExists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

// Only a regular file has a size worth reading; a pipe or terminal gives false.
bool regularFileSize(std::FILE* file, std::uint64_t* size) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::FILE* openDiscardingStream() { return std::fopen("/dev/null", "wb"); }

FileHandle openForUpdate(const char* path) { return open(path, O_RDWR | O_CLOEXEC); }

FileHandle openWithoutFollowing(const char* path, bool forWriting) {
  // O_NOFOLLOW makes open fail when the last name is a symbolic link. O_NONBLOCK keeps open from
  // waiting when the path names a FIFO that has no peer.
  return open(path, (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

FileHandle createNewFile(const char* path) {
  // O_EXCL fails with EEXIST if anything, even a dangling link, has the name. The mode 0666 is
  // narrowed by the umask.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
}

FileHandle openForWriting(const char* path) {
  // Without O_CREAT, a missing file is a failure. With O_NONBLOCK, a FIFO with no reader fails
  // with ENXIO instead of waiting.
  return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

FileHandle openForAppend(const char* path) {
  // O_APPEND places each write at the current end, even while others append too.
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

FileHandle createUniqueFile(const std::string& pathPrefix, std::string* path) {
  *path = pathPrefix + "XXXXXX";
  return mkostemp(path->data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
}

bool closeFile(FileHandle file) { return close(descriptor(file)) == 0; }

long long readAt(FileHandle file, char* bytes, std::size_t size, std::uint64_t offset) {
  ssize_t length;
  do {
    // pread leaves the file offset alone and is retried when interrupted. It returns 0 at the end
    // of the file and -1 on failure.
    length = pread(descriptor(file), bytes, size, static_cast<off_t>(offset));
  } while (length < 0 && errno == EINTR);
  return length;
}

long long writeSome(FileHandle file, const char* bytes, std::size_t size) {
  ssize_t written;
  do {
    written = write(descriptor(file), bytes, size);
  } while (written < 0 && errno == EINTR);
  return written;
}

bool writeAll(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    long long n = writeSome(file, bytes + written, size - written);
    // A write of zero bytes would never progress, so it fails just as -1 does.
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool replaceContent(FileHandle file, const char* text, std::size_t size) {
  // Truncating first ensures that no old bytes remain past the new end, and pwrite at offset 0
  // ignores the current offset. A short write counts as failure and can leave the file empty or
  // partial.
  return ftruncate(descriptor(file), 0) == 0 &&
         pwrite(descriptor(file), text, size, 0) == static_cast<ssize_t>(size);
}

bool fileSize(FileHandle file, std::uint64_t* size) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool truncateFile(FileHandle file, std::uint64_t size) {
  return ftruncate(descriptor(file), static_cast<off_t>(size)) == 0;
}

bool syncFile(FileHandle file) { return fsync(descriptor(file)) == 0; }

bool fileIdentity(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) return false;
  *identity = identityOf(info);
  return true;
}

bool isRegularOpenFile(FileHandle file, FileIdentity* identity) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = identityOf(info);
  return true;
}

PathKind pathItself(const char* path, FileIdentity* identity, std::uint64_t* size) {
  struct stat info {};
  if (lstat(path, &info) != 0) return PathKind::kMissing;
  if (!S_ISREG(info.st_mode)) return PathKind::kOther;
  *identity = identityOf(info);
  *size = static_cast<std::uint64_t>(info.st_size);
  return PathKind::kRegular;
}

std::string resolvedPath(const char* path) {
  std::string resolved;
  if (char* text = realpath(path, nullptr)) {
    resolved = text;
    std::free(text);
  }
  return resolved;
}

LockOutcome lockWithoutWaiting(FileHandle file) {
  // The flock lock belongs to the open file and is released when its last descriptor closes.
  // LOCK_NB returns at once with EWOULDBLOCK while another holder has it.
  if (flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
  return errno == EWOULDBLOCK ? LockOutcome::kHeldElsewhere : LockOutcome::kFailed;
}

bool nameUnlessTaken(const std::string& temporary, const std::string& target) {
  bool linked = link(temporary.c_str(), target.c_str()) == 0;
  // errno is saved because unlink may overwrite it, so callers still read the error of link.
  int linkError = errno;
  unlink(temporary.c_str());
  errno = linkError;
  return linked;
}

namespace {

// The folder part of path ("." for a bare name) and its last name.
std::string folderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // For example, "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string lastNameOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // For example, "a/b/c" gives "c".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

bool replaceFile(const std::string& temporary, const std::string& target) {
  if (rename(temporary.c_str(), target.c_str()) != 0) return false;
  syncFolderOf(target);
  return true;
}

std::string writeThroughPath(const char* path) {
  struct stat info {};
  // A non-link, or a path that lstat cannot reach, comes back as given.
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
    // readlink does not report truncation, so a full buffer is treated as too long.
    if (static_cast<std::size_t>(length) == text.size()) {
      errno = ENAMETOOLONG;
      return std::string();
    }
    std::string target(text.data(), static_cast<std::size_t>(length));
    // A relative link names its target from the folder that holds the link.
    reached = target[0] == '/' ? target : folderOf(reached) + "/" + target;
    if (lstat(reached.c_str(), &info) != 0) {
      // A dangling link yields its resolved folder plus the last name, so the file it names can be
      // created there.
      if (errno != ENOENT) return std::string();
      std::string folder = resolvedPath(folderOf(reached).c_str());
      if (folder.empty()) return std::string();
      return (folder == "/" ? folder : folder + "/") + lastNameOf(reached);
    }
  }
  // A chain that reaches an existing file is returned in canonical form.
  return resolvedPath(reached.c_str());
}

bool takeOwnerOf(const char* replaced, FileHandle file) {
  struct stat old {};
  // A missing file to replace counts as success; any other stat failure does not.
  if (stat(replaced, &old) != 0) return errno == ENOENT;
  struct stat own {};
  if (fstat(descriptor(file), &own) != 0) return false;
  if (old.st_uid == own.st_uid && old.st_gid == own.st_gid) return true;
  return fchown(descriptor(file), old.st_uid, old.st_gid) == 0;
}

bool removeFile(const char* path) { return unlink(path) == 0; }

bool othersMayAccess(const char* path, unsigned* mode) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  *mode = static_cast<unsigned>(info.st_mode & 0777);
  return (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// ---------------------------------------------------------------------------------------------

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)); }

// A status line is drawn only on a terminal, and nothing else needs preparing here.
bool prepareStatusLine(std::FILE* stream) { return isTerminal(stream); }

std::size_t terminalWidth(std::FILE* stream) {
  winsize window{};
  // The ioctl fails for a non-terminal, giving 0, as does a terminal that reports no width.
  if (ioctl(fileno(stream), TIOCGWINSZ, &window) != 0) return 0;
  return window.ws_col;
}

std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream) {
  // fwrite_unlocked does not take the stream's lock, so only one thread may write the stream while
  // it is used.
  return fwrite_unlocked(bytes, 1, size, stream);
}

namespace {

// This global keeps the settings from before echo was turned off, so the signal handler can put
// them back.
struct termios gSavedTerminal;
// It is set only while echo may be off, so a signal outside that window leaves the terminal alone.
volatile sig_atomic_t gEchoOff = 0;

void restoreEchoAndReraise(int signalNumber) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  // The default action is restored and the signal raised again, so the process ends as the signal
  // would have ended it, with the terminal usable.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

bool withoutEcho(const std::function<bool()>& readLine) {
  // This fails when standard input is not a terminal.
  if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return false;
  struct termios quiet = gSavedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the Enter key still moves to the next line
  struct sigaction restore = {};
  restore.sa_handler = restoreEchoAndReraise;
  struct sigaction previous[3];
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  // The handlers are in place before echo goes off, so a signal at any moment afterwards restores
  // the terminal.
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &restore, &previous[i]);
  gEchoOff = 1;
  bool read = false;
  // TCSAFLUSH drops input typed but not yet read, so earlier keystrokes do not join the secret.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
    read = readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  }
  gEchoOff = 0;
  // The flag is cleared before the previous handlers return, so no handler restores settings after
  // this call.
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
  return read;
}

// ---------------------------------------------------------------------------------------------

void wipeSecret(void* data, std::size_t size) { explicit_bzero(data, size); }

void prepareProcess() {
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
  // the process. SIGXFSZ is ignored likewise, so a write past the file-size limit fails with
  // EFBIG.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  // Raising the soft limit up to the hard limit needs no privilege.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

std::size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::size_t>(limit.rlim_cur);
  }
  // When there is no limit, or it cannot be read, 1024 is assumed.
  return 1024;
}

long processId() { return static_cast<long>(getpid()); }

void localTimeNow(std::tm* local, long* microseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, local);
  *microseconds = now.tv_nsec / 1000;
}

void preparePauses() {
#ifdef __linux__
  // The kernel may let a sleep overrun by its timer slack (50 us by default); over thousands of
  // inserts that adds up, so the pauses ask for the least slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void pauseMilliseconds(int milliseconds) {
  // For example, 1500 ms gives {1, 500000000}.
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // When interrupted, nanosleep writes the time left into remaining, so the loop sleeps only what
  // is left. Other failures end the pause.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void* allocateAligned(std::size_t alignment, std::size_t bytes) {
  // std::aligned_alloc expects bytes to be a multiple of alignment. The block must be released
  // with free, as freeAligned does.
  void* block = std::aligned_alloc(alignment, bytes);
  // MADV_HUGEPAGE asks for transparent huge pages over the block, and its failure is ignored.
  if (block != nullptr) madvise(block, bytes, MADV_HUGEPAGE);  // a hint only
  return block;
}

void freeAligned(void* block) { std::free(block); }

// ---------------------------------------------------------------------------------------------

bool isWindows() { return false; }

std::string libraryFileOf(const std::string& file) {
  // dlopen takes a name containing a slash as a path, so such a name is returned unchanged.
  if (file.find('/') != std::string::npos) return file;
  const char* folders = std::getenv("LD_LIBRARY_PATH");
  if (folders == nullptr || folders[0] == '\0') return std::string();
  // The loader splits the list at colons and semicolons; an empty entry is the current folder.
  const std::string list = folders;
  // Because start may equal the size, a trailing separator still yields one last empty entry. For
  // example, "/a::/b:" gives "/a", ".", "/b" and ".".
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find_first_of(":;", start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = end > start ? list.substr(start, end - start) : ".";
    const std::string path = folder + "/" + file;
    if (isRegularFile(path.c_str())) return path;
    start = end + 1;
  }
  return std::string();
}

void* loadLibrary(const std::string& file, std::string* reason) {
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here and not at its first
  // call. RTLD_LOCAL keeps this library's symbols from resolving libraries loaded later.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror returns the text of the last error and clears it.
    const char* error = dlerror();
    *reason = error != nullptr ? error : "not loaded";
  }
  return library;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

void unloadLibrary(void* library) { dlclose(library); }

std::string fileOfFunction(const void* address) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded object.
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return std::string();
}

namespace {

volatile sig_atomic_t stopRequested = 0;

void noteStopRequest(int signal) {
  // Only the first request is recorded, so a later signal does not hide the first.
  if (stopRequested == 0) stopRequested = signal;
}

}  // namespace

void watchForStopRequests() {
  struct sigaction action {};
  action.sa_handler = noteStopRequest;
  sigemptyset(&action.sa_mask);
  // The handler runs once; the next signal of its kind has the default action again.
  // SA_RESETHAND is the sign bit, given as an unsigned constant.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  // SA_RESTART resumes interrupted slow calls instead of failing them with EINTR.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// This returns the number of the first stop signal, or 0 if none has come.
int stopRequest() { return stopRequested; }

// ---------------------------------------------------------------------------------------------

SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds) {
  pollfd descriptor{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  // A negative timeout waits without limit, and 0 only looks. ready counts error and hang-up
  // conditions too, and the next operation on the socket reports them.
  int ready = poll(&descriptor, 1, timeoutMilliseconds);
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return errno == EINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

void shutDownSocket(SocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void yieldProcessor() { sched_yield(); }

// ---------------------------------------------------------------------------------------------

namespace {

// The environment of a child: this process's, with the entries of extra added or put in place of
// those of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& added : extra) {
      // An extra entry replaces a current one only when its name before '=' is exactly equal. For
      // example, "PATH=/x" replaces "PATH=/usr/bin", but for "PATHEXT=a" the compare of "PATH"
      // with "PATHEXT" differs.
      if (added.compare(0, added.find('='), name) == 0 && added.find('=') == name.size()) {
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(text);
  }
  // Every extra entry is appended once, after the entries kept.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

int openOutput(const std::string& path) {
  // O_TRUNC empties an existing file. The close-on-exec flag is not carried by the dup2 copies to
  // 0, 1 and 2, so only those copies reach the program.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
}

}  // namespace

bool startChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, const std::string& outPath,
                const std::string& errPath, ChildProcess* child, std::string* reason) {
  // Everything the child needs is made before the fork: after it, the child calls only what is
  // safe between fork and exec.
  const std::vector<std::string> environment = childEnvironment(extraEnvironment);
  std::vector<char*> envp;
  // These pointers point into environment, argument and program strings that the forked child
  // holds unchanged until exec.
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Standard input is /dev/null, so the child never reads the terminal.
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = openOutput(outPath);
  const int err = openOutput(errPath);
  int report[2] = {-1, -1};  // the child's errno when exec fails; closed by a successful exec
  // With O_CLOEXEC, a successful exec closes the child's write end, and the parent's read then
  // ends with 0 bytes.
  if (input < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0) {
    // errno is captured before the close calls below can change it.
    const int error = errno;
    *reason = std::string(input < 0 ? "/dev/null"
                          : out < 0 ? outPath.c_str()
                          : err < 0 ? errPath.c_str()
                                    : "a pipe") +
              ": " + std::strerror(error);
    for (int fd : {input, out, err}) {
      if (fd >= 0) close(fd);
    }
    errno = error;
    return false;
  }
  // The parent's id is taken before the fork, so the child can check it still has this parent.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
#ifdef __linux__
    // A child outlives a spool that is killed; it is asked to end as by a termination request,
    // so that it finishes its booking and the next spool finds its file unlocked.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, the child has another parent and exits instead
    // of running unwatched.
    if (getppid() != parent) _exit(127);
#else
    (void)parent;
#endif
    // Signals that this process ignores or catches start with their default action in the
    // program, and none is blocked.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP}) {
      sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec, so it is cleared here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    // A bare name is looked for in the folders of PATH, as a shell would.
    if (program.find('/') == std::string::npos) {
      // execvpe searches PATH and passes the prepared environment.
      execvpe(program.c_str(), argv.data(), envp.data());
    } else {
      execve(program.c_str(), argv.data(), envp.data());
    }
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    // _exit skips atexit handlers and the flush of stdio buffers copied from the parent.
    _exit(127);
  }
  const int forkError = errno;
  // The parent closes its write end of the report pipe as well; otherwise its read below would
  // never see the end.
  for (int fd : {input, out, err, report[1]}) close(fd);
  if (pid < 0) {
    close(report[0]);
    *reason = std::string("cannot start a process: ") + std::strerror(forkError);
    errno = forkError;
    return false;
  }
  int execError = 0;
  ssize_t got;
  do {
    // This read waits until the child either writes an errno (a failed start) or closes the pipe
    // through exec (0 bytes).
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int ignored;
    // The failed child is collected here so it does not linger as a zombie.
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    *reason = program + ": " + std::strerror(execError);
    errno = execError;
    return false;
  }
  child->id = pid;
  // On POSIX systems the process id alone identifies the child, so handle stays null.
  child->handle = nullptr;
  return true;
}

namespace {

// Collects child's end, when it has ended.
bool reaped(ChildProcess& child, int* exitStatus) {
  int status = 0;
  pid_t got;
  do {
    // With WNOHANG, waitpid returns 0 while the child still runs.
    got = waitpid(static_cast<pid_t>(child.id), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // An id of 0 marks the child as collected, so later waits and stops leave a reused id alone.
  child.id = 0;
  return true;
}

}  // namespace

bool waitChild(ChildProcess& child, int timeoutMilliseconds, int* exitStatus) {
  // A child that has already been collected, or never started, gives false.
  if (child.id <= 0) return false;
  if (timeoutMilliseconds < 0) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(static_cast<pid_t>(child.id), &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.id = 0;
    return true;
  }
  // A child that has already ended is collected at once, without a pidfd.
  if (reaped(child, exitStatus)) return true;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // A descriptor that becomes readable when the child ends: the wait spends no time, and a
  // signal (a termination request) ends it early.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(child.id), 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    // Whether the child ended, the time ran out or a signal came, reaped decides the result.
    poll(&ended, 1, timeoutMilliseconds);
    close(pidfd);
    return reaped(child, exitStatus);
  }
#endif
  // Without pidfd_open: a look every 50 ms.
  for (int waited = 0; waited < timeoutMilliseconds; waited += 50) {
    timespec pause{0, 50 * 1000000L};
    if (nanosleep(&pause, nullptr) != 0) break;  // a signal
    if (reaped(child, exitStatus)) return true;
  }
  // One last look is taken after the loop, also when a signal cut it short.
  return reaped(child, exitStatus);
}

void askChildToStop(const ChildProcess& child) {
  if (child.id > 0) kill(static_cast<pid_t>(child.id), SIGTERM);
}

std::string programFolder() {
  std::vector<char> text(PATH_MAX);
  // readlink does not append a terminator, and its length bounds the string. /proc/self/exe is
  // Linux's link to the running program.
  ssize_t length = readlink("/proc/self/exe", text.data(), text.size() - 1);
  if (length <= 0) return ".";
  return folderOf(std::string(text.data(), static_cast<std::size_t>(length)));
}

bool renamePath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool makeFolders(const std::string& folder) {
  // An existing folder needs no mkdir.
  if (isFolder(folder.c_str())) return true;
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    // Each prefix ending at a slash is made in turn, ignoring failures, since most prefixes
    // already exist. Starting at 1 skips the root. For example, "/a/b/c" tries "/a", then "/a/b",
    // then "/a/b/c" below.
    mkdir(folder.substr(0, slash).c_str(), 0777);
  }
  // EEXIST is accepted because another process may have made the folder. isFolder then rejects a
  // file of the same name.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return isFolder(folder.c_str());
}

bool syncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  // The errno from fsync is kept across close.
  int error = errno;
  close(fd);
  errno = error;
  return synced;
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry found;
    found.name = name;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link is kOther with isLink set, and its
    // size is that of the link.
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since readdir
      // Other failures keep the entry as kOther, without size or time.
      found.kind = PathKind::kOther;
    } else {
      found.kind = S_ISREG(info.st_mode) ? PathKind::kRegular : PathKind::kOther;
      found.isLink = S_ISLNK(info.st_mode);
      found.size = static_cast<std::uint64_t>(info.st_size);
      // For example, 2 s and 5 ns give 2000000005.
      found.modifiedNanoseconds =
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    entries->push_back(found);
  }
  closedir(dir);
  return true;
}

namespace {

struct FolderWatch {
  int descriptor = -1;  // inotify's; -1: the folder is looked at on the caller's timer alone
};

}  // namespace

void* watchFolder(const std::string& folder) {
#ifdef __linux__
  // IN_NONBLOCK lets the draining read return when the events run out instead of waiting.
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
  // The caller owns the watch and frees it with unwatchFolder.
  return new FolderWatch{fd};
#else
  (void)folder;
  // Without a watch, awaitFolderChange only waits out its timeout.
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
  // ppoll installs previous only while it waits, so a blocked request is delivered then and ends
  // the wait with EINTR. With no watch it only sleeps, and a negative timeout waits without limit.
  int ready =
      ppoll(&changed, fd >= 0 ? 1 : 0, timeoutMilliseconds >= 0 ? &timeout : nullptr, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // A timeout, a signal or a missing watch gives false, and the caller checks stopRequest.
  if (ready <= 0 || fd < 0) return false;
  // The events themselves say nothing the caller needs: it looks at the folder.
  char events[4096];
  // The pending events are read out so the next wait does not return at once for them.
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
