// The command line of a run.
#pragma once

// The command line as the run keeps it. Filled right after the argument check, only read later.
struct RunArguments {
  const char* settingsPath = nullptr;
  const char* bookingPath = nullptr;
  const char* recalcPath = nullptr;
  char terminalName[256] = {};  // at most 255 characters; empty when not given
};
