// Test helpers: running the built programs, making files in a temporary folder, the environment.
// What differs between POSIX systems and Windows lives in process_posix.cpp and
// process_windows.cpp; starting and waiting for a second program (startProgram, waitForProgram,
// runProgram) is in the POSIX one alone, as the Windows test programs start none.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

struct ProgramResult {
  int exitStatus = -1;  // the process's exit status 0..255, or 128 + signal number
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error
};

// Path of a program built at the top of the build folder ("tarVek", "tarvek-admin").
std::string builtProgram(const std::string& name);

// How startProgram sets up the new process. Each standard stream (0 input, 1 output, 2 error) is
// the test's own unless it is given a descriptor of the test (dup2'ed) or a path (opened: input
// read-only, the others created for writing, mode 0600).
struct StartOptions {
  int descriptors[3] = {-1, -1, -1};
  std::string paths[3];
  // Descriptors of the test that the program must not inherit (the other ends of its pipes).
  std::vector<int> closed;
  // Signals back to their default action in the program (the test process may ignore or catch
  // them: it ignores SIGPIPE).
  std::vector<int> defaultSignals;
  // Entries "NAME=value" added to the test's environment.
  std::vector<std::string> extraEnvironment;
};

// Starts program with args (args[0] is the first argument, not the program name). Returns its
// process id, or -1 after a test failure.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const StartOptions& options = {});

// Waits for pid and returns its exit status 0..255, or 128 + the number of the signal that ended
// it.
int waitForProgram(pid_t pid);

// Runs program with args (args[0] is the first argument, not the program name), feeds input to its
// standard input, and collects its output. Optional extra environment entries "NAME=value".
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "",
                         const std::vector<std::string>& extraEnvironment = {});

// A fresh temporary folder, removed with everything in it when the object goes out of scope;
// kept, and named on standard error, when the test that made it has failed by then, so that what
// the programs left can be looked at.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets the environment variable name to value (Windows: an empty value removes it), or removes it,
// in this process and for the programs and libraries that it starts or loads afterwards.
void setEnvironment(const char* name, const char* value);
void unsetEnvironment(const char* name);

// Ends this process at once, as a kill from outside would (POSIX: SIGKILL, status 137; Windows:
// TerminateProcess with 137), with nothing flushed or cleaned up.
void endThisProcessAbruptly();

// Writes bytes to path (created or cut), or fails the calling test.
void writeFile(const std::string& path, const std::string& bytes);
// The bytes of path; "" when it cannot be read. fileExists tells the two apart.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// strace, with which a test makes a system call fail or kills a program at a chosen call; "" when
// it is not installed.
std::string straceProgram();
// Skips the test where strace is missing; fails it under CI, which installs strace. For the test
// files, which include GoogleTest.
#define REQUIRE_STRACE()                                               \
  do {                                                                 \
    if (straceProgram().empty()) {                                     \
      if (std::getenv("CI") != nullptr) FAIL() << "strace is missing"; \
      GTEST_SKIP() << "no strace";                                     \
    }                                                                  \
  } while (false)

// Skips a test that kills a program at each of many calls, in a build with the sanitizers: every
// killed run starts the sanitizers' runtime again, which takes such a test past its time limit,
// and the runs are the same in the default build, where it runs.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "a kill at each call takes too long under the sanitizers"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "a kill at each call takes too long under the sanitizers"
#endif
#endif
#ifndef SKIP_UNDER_SANITIZERS
#define SKIP_UNDER_SANITIZERS() \
  do {                          \
  } while (false)
#endif

// The names in folder, sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);
// The permission bits of path (POSIX: mode & 07777); 0 when it cannot be looked at.
unsigned permissionsOf(const std::string& path);
