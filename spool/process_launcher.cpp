#include "spool/process_launcher.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "spool/spool_files.h"

namespace spool {

ProcessLauncher::ProcessLauncher(std::string tarvekProgram, std::string settingsPath,
                                 std::string terminal, std::function<void()> heartbeat,
                                 std::function<void(const std::string&)> show)
    : tarvekProgram_(std::move(tarvekProgram)),
      settingsPath_(std::move(settingsPath)),
      terminal_(std::move(terminal)),
      heartbeat_(std::move(heartbeat)),
      show_(std::move(show)) {}

bool ProcessLauncher::listHeldByAnotherRun(const std::string& list) {
  platform::FileHandle held = platform::openWithoutFollowing(list.c_str(), false);
  if (held == platform::kNoFile) return false;
  const bool busy = platform::lockWithoutWaiting(held) == platform::LockOutcome::kHeldElsewhere;
  platform::closeFile(held);
  return busy;
}

std::string lastProgressLine(const std::string& text) {
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return "";
  const std::string complete = text.substr(0, end);
  const std::size_t start = complete.rfind('\n');
  return start == std::string::npos ? complete : complete.substr(start + 1);
}

namespace {

// What the progress file holds beyond offset, read as it grows; offset moves past it.
std::string readOn(const std::string& path, std::uint64_t* offset) {
  std::string text;
  platform::FileHandle file = platform::openWithoutFollowing(path.c_str(), false);
  if (file == platform::kNoFile) return text;
  char buffer[4096];
  long long got;
  while ((got = platform::readAt(file, buffer, sizeof buffer, *offset)) > 0) {
    *offset += static_cast<std::uint64_t>(got);
    text.append(buffer, static_cast<std::size_t>(got));
  }
  platform::closeFile(file);
  return text;
}

// Adds text to the end of path (made when missing).
void appendText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace

ProgramEnd ProcessLauncher::runTarvek(const TarvekRun& run) {
  std::vector<std::string> arguments = {settingsPath_, run.bookings, run.list};
  if (!terminal_.empty()) arguments.push_back(terminal_);
  const std::string folder = run.bookings.substr(0, run.bookings.rfind('/'));
  const std::string progress = folder + "/." + run.name + ".progress";
  platform::removeFile(progress.c_str());
  show_(run.name + ": running tarVek");
  ProgramEnd end = runChild(tarvekProgram_, arguments,
                            {"TARVEK_RESULT=" + run.result, "TARVEK_PROGRESS=" + progress}, run.out,
                            run.err, run.name, progress);
  platform::removeFile(progress.c_str());
  end.result = parseRunResult(readWholeFile(run.result));
  return end;
}

ProgramEnd ProcessLauncher::runCommand(const CommandRun& run) {
  std::vector<std::string> arguments(run.command.begin() + 1, run.command.end());
  arguments.push_back(run.argument);
  return runChild(run.command[0], arguments, {"TARVEK_RESULT=" + run.resultPath}, run.outPath,
                  run.errPath, run.shownName, "");
}

ProgramEnd ProcessLauncher::runChild(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const std::string& outPath, const std::string& errPath,
                                     const std::string& shownName,
                                     const std::string& progressPath) {
  ProgramEnd end;
  // A rerun's standard error is added to that of the earlier runs of its file, after a line that
  // says when it started: the child writes into ".NAME.err.run" beside it, appended when it ends
  // (or at the next run, when a kill came first).
  const std::size_t slash = errPath.rfind('/') + 1;
  const std::string errOfRun = errPath.substr(0, slash) + "." + errPath.substr(slash) + ".run";
  if (exists(errOfRun)) {
    appendText(errPath, readWholeFile(errOfRun));
    platform::removeFile(errOfRun.c_str());
  }
  if (exists(errPath)) {
    appendText(errPath, "--- run of " + timeText(static_cast<long long>(nowSeconds())) + " ---\n");
  }
  platform::ChildProcess child;
  std::string reason;
  if (!platform::startChild(program, arguments, environment, outPath, errOfRun, &child, &reason)) {
    end.started = StepResult::refused(shownName + ": cannot start " + program + ": " + reason);
    return end;
  }
  std::uint64_t progressRead = 0;
  std::string progress;  // what was read of the progress file after its last complete line
  bool asked = false;
  while (!platform::waitChild(child, 1000, &end.exitStatus)) {
    if (platform::stopRequest() != 0 && !asked) {
      platform::askChildToStop(child);
      asked = true;
      end.stopped = true;
    }
    heartbeat_();
    if (progressPath.empty()) continue;
    // The run's own count of its bookings, for display only.
    progress += readOn(progressPath, &progressRead);
    const std::string line = lastProgressLine(progress);
    if (line.empty()) continue;
    progress.erase(0, progress.rfind('\n') + 1);  // the part of a line still being written stays
    show_(shownName + ": " + line);
  }
  if (platform::stopRequest() != 0) end.stopped = true;
  appendText(errPath, readWholeFile(errOfRun));
  platform::removeFile(errOfRun.c_str());
  return end;
}

}  // namespace spool
