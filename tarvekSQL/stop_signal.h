// Termination requests to a run: SIGTERM, SIGINT and SIGHUP on POSIX systems. A request is noted,
// not acted on at once: the run finishes the booking it is on (or does not begin its insert),
// writes what it has, and ends with its summary. A second request of the same kind ends the process
// at once, as without this.
#pragma once

// Starts noting the requests. Called once at program start.
void watchForStopRequests();

// The number of the signal of the first request received; 0 while none came.
int stopRequest();
