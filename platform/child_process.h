// Child processes (the spool's runs of tarVek): started with their streams in files, waited for,
// asked to stop.
#pragma once

#include <string>
#include <vector>

namespace platform {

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

}  // namespace platform
