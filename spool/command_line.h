// The command line of tarvek-spool: the command, the spool's folder and the options
// (docs/spool.md).
#pragma once

#include <string>
#include <vector>

namespace spool {

enum class Mode { kDrain, kWatch, kStatus, kRequeue };

struct Options {
  std::string settingsPath;
  std::string terminal;                  // empty: tarVek's own default
  std::vector<std::string> thenCommand;  // the recalculation step; empty: none
  std::vector<std::string> onFailureCommand;
  double settleSeconds = 10;
  double retryLimitSeconds = 300;
  std::string metricsPath;  // empty: no metrics file
  std::string logPath;      // empty: standard error as it is
  int keepDays = 0;         // done/DATE/ folders older than this many days are removed; 0: kept
};

struct CommandLine {
  Mode mode = Mode::kStatus;
  std::string folder;
  Options options;
  std::vector<std::string> names;  // requeue: the files of failed/ to move back
  bool all = false;                // requeue --all: every file of failed/
};

// Parses the arguments after the program's name. False with *problem for a wrong command line.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* problem);

// A command given as one text: its words, split at blanks (spaces and tabs), no quoting and no
// shell. The first word is the program.
std::vector<std::string> splitCommand(const std::string& text);

}  // namespace spool
