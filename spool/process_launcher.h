// The launcher that starts tarVek (the one beside tarvek-spool) and the spool's commands as child
// processes, waits for them while the spool's heartbeat goes on, asks them to stop on a
// termination request, and shows the run's progress: tarVek writes "booking N of M" lines to the
// file that TARVEK_PROGRESS names (work/.NAME.progress), for the status line alone.
#pragma once

#include <functional>
#include <string>

#include "spool/launcher.h"

namespace spool {

class ProcessLauncher final : public Launcher {
 public:
  // heartbeat: called about every second while a program runs; show: the status line's text.
  ProcessLauncher(std::string tarvekProgram, std::string settingsPath, std::string terminal,
                  std::function<void()> heartbeat, std::function<void(const std::string&)> show);

  bool listHeldByAnotherRun(const std::string& list) override;
  ProgramEnd runTarvek(const TarvekRun& run) override;
  ProgramEnd runCommand(const CommandRun& run) override;

 private:
  ProgramEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& outPath,
                      const std::string& errPath, const std::string& shownName,
                      const std::string& progressPath);

  const std::string tarvekProgram_, settingsPath_, terminal_;
  const std::function<void()> heartbeat_;
  const std::function<void(const std::string&)> show_;
};

// The progress file's last complete line ("booking 277 of 600"), empty when it has none.
std::string lastProgressLine(const std::string& text);

}  // namespace spool
