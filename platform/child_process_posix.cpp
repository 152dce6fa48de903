// Child processes on POSIX systems: fork and exec.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace platform {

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
      if (added.compare(0, added.find('='), name) == 0 && added.find('=') == name.size()) {
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

int openOutput(const std::string& path) {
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
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = openOutput(outPath);
  const int err = openOutput(errPath);
  int report[2] = {-1, -1};  // the child's errno when exec fails; closed by a successful exec
  if (input < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0) {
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
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
#ifdef __linux__
    // A child outlives a spool that is killed; it is asked to end as by a termination request,
    // so that it finishes its booking and the next spool finds its file unlocked.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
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
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    // A bare name is looked for in the folders of PATH, as a shell would.
    if (program.find('/') == std::string::npos) {
      execvpe(program.c_str(), argv.data(), envp.data());
    } else {
      execve(program.c_str(), argv.data(), envp.data());
    }
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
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
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int ignored;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    *reason = program + ": " + std::strerror(execError);
    errno = execError;
    return false;
  }
  child->id = pid;
  child->handle = nullptr;
  return true;
}

namespace {

// Collects child's end, when it has ended.
bool reaped(ChildProcess& child, int* exitStatus) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(static_cast<pid_t>(child.id), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  child.id = 0;
  return true;
}

}  // namespace

bool waitChild(ChildProcess& child, int timeoutMilliseconds, int* exitStatus) {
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
  if (reaped(child, exitStatus)) return true;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // A descriptor that becomes readable when the child ends: the wait spends no time, and a
  // signal (a termination request) ends it early.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(child.id), 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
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
  return reaped(child, exitStatus);
}

void askChildToStop(const ChildProcess& child) {
  if (child.id > 0) kill(static_cast<pid_t>(child.id), SIGTERM);
}

}  // namespace platform
