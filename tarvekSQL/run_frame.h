// The frame of one run: the command line, the order of the steps, and the exit status.
#pragma once

#include <cstddef>

// The command line as the run keeps it. Filled right after the argument check, only read later.
struct RunArguments {
  const char* settingsPath = nullptr;
  const char* bookingPath = nullptr;
  const char* recalcPath = nullptr;
  char terminalName[256] = {};  // at most 255 characters; empty when not given
};

// Runs the whole tool on argc/argv (argv[0] is the program name). Returns the exit status: 0 after
// the closing line; -1 for a wrong argument count, a refused connection, or a stop of the transfer.
int runTarvek(int argc, char** argv);
