// The process of a run: its preparation, its termination requests, its limits, its id and its
// program's folder.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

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
// The folder that holds the running program's file (for the programs beside it).
std::string programFolder();

}  // namespace platform
