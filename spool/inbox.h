// The inbox: where the booking files come from. The spool asks it what waits (list and settle in
// one look), claims the file to run next into work/, sends what it cannot take to failed/, and
// waits for a change. FolderInbox (spool/folder_inbox.h) is the folder SPOOL/incoming/ that a
// collector writes into; another source (an SFTP drop, a message queue) is another implementation
// of this interface, and the walk of a file (spool/walk.h) starts from work/ either way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/step_result.h"

namespace spool {

// What one look at the inbox found.
struct InboxLook {
  StepResult listed;               // done, or why the inbox could not be looked at
  std::size_t waiting = 0;         // files that wait, settled or not (for the metrics)
  double oldestSeconds = 0;        // the age of the oldest of them (0: none)
  std::string next;                // the settled file to take next; empty: none
  double lookAgainInSeconds = 60;  // when the next file still settling will have settled
  // What waits but can never be run (a symbolic link, a folder): name and reason.
  std::vector<std::pair<std::string, std::string>> rejected;
};

class Inbox {
 public:
  virtual ~Inbox() = default;
  // Looks at what waits: lists it and keeps track of what is still settling.
  virtual InboxLook look() = 0;
  // Moves name from the inbox to path (work/NAME), durably: the file is in one place or the other
  // after a kill, never in neither.
  virtual StepResult claim(const std::string& name, const std::string& path) = 0;
  // Moves what look() rejected to path (in failed/), durably.
  virtual StepResult reject(const std::string& name, const std::string& path) = 0;
  // Waits up to milliseconds for a change in the inbox (or a termination request).
  virtual void waitForChange(int milliseconds) = 0;
};

}  // namespace spool
