// The helpers of tests/support/process.h that differ on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "gtest/gtest.h"
#include "tests/support/process.h"

// The parent's environment, which startProgram copies entry by entry into the child's environment
// block.
extern char** environ;

// Each of the three standard streams takes a descriptor from options.descriptors when one is set,
// otherwise a path from options.paths, and otherwise the child inherits it. Returns the child's
// pid, or -1 after marking the test failed.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const StartOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream < 3; ++stream) {
    if (options.descriptors[stream] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.descriptors[stream], stream);
    } else if (!options.paths[stream].empty()) {
      // Standard input is opened read-only. Standard output and error are opened write-only and
      // are created with mode 0600 when missing.
      posix_spawn_file_actions_addopen(&actions, stream, options.paths[stream].c_str(),
                                       stream == 0 ? O_RDONLY : O_WRONLY | O_CREAT, 0600);
    }
  }
  for (int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
  // File actions run in order, so these closes come after the dup2 calls. The child keeps only its
  // copies on 0, 1 and 2, not the originals above 2.
  for (int fd : options.descriptors) {
    if (fd > 2) posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals stay ignored across exec. Each signal listed here is reset to its default
  // action in the child.
  if (!options.defaultSignals.empty()) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int each : options.defaultSignals) sigaddset(&defaults, each);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  // The pointers refer to the caller's strings, which outlive the posix_spawn call. argv[0] is the
  // program path itself.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The child's environment is this process's entries followed by those of extraEnvironment.
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  for (const std::string& entry : options.extraEnvironment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn takes program as a path and does not search PATH.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return -1;
  }
  return pid;
}

// Retries waitpid when a signal interrupts it. A normal exit returns its code, and a death by
// signal returns 128 plus the signal number, so SIGKILL (9) gives 137.
int waitForProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Connects all three standard streams to pipes, feeds input while collecting both outputs, and
// waits for the exit status only after both outputs reach end-of-file.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::vector<std::string>& extraEnvironment) {
  ProgramResult result;
  // A program that exits before reading all its input must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  StartOptions options;
  options.descriptors[0] = inPipe[0];
  options.descriptors[1] = outPipe[1];
  options.descriptors[2] = errPipe[1];
  // The child must not hold the parent's ends. If it held inPipe[1], its own standard input would
  // never reach end-of-file.
  options.closed = {inPipe[1], outPipe[0], errPipe[0]};
  options.extraEnvironment = extraEnvironment;
  pid_t pid = startProgram(program, args, options);
  // The child's ends are closed here so that reading outPipe[0] and errPipe[0] sees end-of-file
  // once the child closes its copies.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // Feed standard input and drain both outputs together, so that no pipe fills up and blocks.
  std::size_t written = 0;
  // With no input, closing at once gives the child end-of-file on its first read. Otherwise the
  // write end is made non-blocking, so a large input is written only as far as the pipe has room
  // and never stalls the loop.
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  } else {
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    // poll ignores a negative descriptor, so finished streams and a closed stdin drop out while
    // the array keeps its shape.
    pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0},
                     {inPipe[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // POLLERR or POLLHUP here means the child closed its stdin. The write then fails with EPIPE
    // (SIGPIPE is ignored), and the rest of the input is dropped.
    if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
    // Each ready stream gets one read of up to 65536 bytes per pass. A read of 0 or an error marks
    // the stream finished, and the loop ends when both outputs are finished.
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  result.exitStatus = waitForProgram(pid);
  return result;
}

// mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700. On failure, path_
// still holds the pattern.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvek-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

// The overwrite flag of 1 replaces any existing value.
void setEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

void unsetEnvironment(const char* name) { unsetenv(name); }

// SIGKILL cannot be caught, so the process ends without destructors or exit handlers, and a
// waiting parent sees status 137.
void endThisProcessAbruptly() { raise(SIGKILL); }
