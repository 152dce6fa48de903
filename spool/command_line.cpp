/*
 * Turns the arguments after the program's name into a CommandLine. Arguments starting with "--"
 * are read as options, together with the value that follows them, and every other argument is kept
 * as a word. The words then choose the mode and the spool's folder. The first wrong argument stops
 * the parse with a message in *problem and false, and options already read stay set in
 * *commandLine.
 */
#include "spool/command_line.h"

#include <cstdlib>

#include "platform/platform.h"
#include "spool/spool_files.h"

namespace spool {

namespace {

// Accepts a text only if strtod reads all of it and the value is between 0 and 1e9. !(value >= 0)
// also rejects NaN, because every comparison with NaN is false. For example, "2.5" gives 2.5,
// while "2.5s" and "" give false and leave *seconds unchanged.
bool parseSeconds(const std::string& text, double* seconds) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0) || value > 1e9) return false;
  *seconds = value;
  return true;
}

}  // namespace

// Runs of blanks, and blanks at either end, make no empty words. "  a\tb  " gives {"a", "b"}, and
// a text of blanks alone gives no words.
std::vector<std::string> splitCommand(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* problem) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!startsWith(argument, "--")) {
      words.push_back(argument);
      continue;
    }
    if (argument == "--all") {
      commandLine->all = true;
      continue;
    }
    // Every option except --all takes the next argument as its value, even one that starts with
    // "--".
    if (i + 1 >= arguments.size()) {
      *problem = argument + " needs a value";
      return false;
    }
    // The increment consumes the value, so the loop does not read it again as a word or an option.
    const std::string& value = arguments[++i];
    Options& options = commandLine->options;
    if (argument == "--settings") {
      options.settingsPath = value;
    } else if (argument == "--terminal") {
      options.terminal = value;
    } else if (argument == "--then" || argument == "--on-failure") {
      std::vector<std::string> command = splitCommand(value);
      // A value made only of blanks splits into no words and is refused.
      if (command.empty()) {
        *problem = argument + " needs a command";
        return false;
      }
      (argument == "--then" ? options.thenCommand : options.onFailureCommand) = command;
    } else if (argument == "--settle" || argument == "--retry-limit") {
      double seconds = 0;
      // --settle may be 0, but --retry-limit must be at least 1 second.
      if (!parseSeconds(value, &seconds) || (argument == "--retry-limit" && seconds < 1)) {
        *problem = argument + " takes a number of seconds" +
                   (argument == "--retry-limit" ? " (1 or more)" : "") + ", not \"" + value + "\"";
        return false;
      }
      (argument == "--settle" ? options.settleSeconds : options.retryLimitSeconds) = seconds;
    } else if (argument == "--metrics") {
      options.metricsPath = value;
    } else if (argument == "--log") {
      options.logPath = value;
    } else if (argument == "--keep-days") {
      char* end = nullptr;
      const long days = std::strtol(value.c_str(), &end, 10);
      // strtol must read the whole text in base 10, and the range check keeps the result within an
      // int before the cast.
      if (value.empty() || *end != '\0' || days < 1 || days > 100000) {
        *problem = "--keep-days takes a number of days (1 or more), not \"" + value + "\"";
        return false;
      }
      options.keepDays = static_cast<int>(days);
    } else {
      *problem = "unknown option " + argument;
      return false;
    }
  }
  // The command and the folder come first. Only requeue may have more words, and those are the
  // names of its files.
  if (words.size() < 2) {
    *problem = "a command (drain, watch, status or requeue) and the spool's folder are needed";
    return false;
  }
  // The paths that the spool prints are built from these: with one separator throughout.
  Options& options = commandLine->options;
  options.metricsPath = platform::withOneSeparator(options.metricsPath);
  options.logPath = platform::withOneSeparator(options.logPath);
  if (words[0] == "requeue") {
    commandLine->mode = Mode::kRequeue;
    commandLine->folder = platform::withOneSeparator(words[1]);
    commandLine->names.assign(words.begin() + 2, words.end());
    // Exactly one of --all and the names is required, so giving both or neither is an error.
    if (commandLine->all == !commandLine->names.empty()) {
      *problem = "requeue takes the names of files in failed/, or --all";
      return false;
    }
    return true;
  }
  // Only requeue accepts --all, so every other command is refused here before its words are
  // checked.
  if (commandLine->all) {
    *problem = "--all is an option of requeue";
    return false;
  }
  if (words.size() != 2) {
    *problem = "a command (drain, watch, status or requeue) and the spool's folder are needed";
    return false;
  }
  if (words[0] == "drain") {
    commandLine->mode = Mode::kDrain;
  } else if (words[0] == "watch") {
    commandLine->mode = Mode::kWatch;
  } else if (words[0] == "status") {
    commandLine->mode = Mode::kStatus;
  } else {
    *problem = "unknown command " + words[0];
    return false;
  }
  commandLine->folder = platform::withOneSeparator(words[1]);

  // status is the only command that runs without a settings file.
  if (commandLine->mode != Mode::kStatus && commandLine->options.settingsPath.empty()) {
    *problem = words[0] + " needs --settings FILE";
    return false;
  }
  return true;
}

}  // namespace spool
