// tarvek-spool status: what the folder holds and whether a spool runs on it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/counters.h"
#include "spool/folder_inbox.h"
#include "spool/spool.h"
#include "spool/spool_files.h"
#include "spool/spool_lock.h"
#include "spool/walk.h"

namespace spool {

namespace {

std::vector<platform::FolderEntry> sortedEntries(const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(path, &entries);
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
              return a.name < b.name;
            });
  return entries;
}

void printList(const char* title, const std::vector<std::string>& lines) {
  printMessage("%s: %zu\n", title, lines.size());
  for (const std::string& line : lines) printMessage("  %s\n", line.c_str());
}

}  // namespace

int printStatus(const std::string& folder) {
  const SpoolFolders folders(folder);
  printMessage("spool %s\n", folder.c_str());
  const std::string holder = spoolHolding(folder);
  if (holder.empty()) {
    printMessage("running: none\n");
  } else {
    printMessage("running: tarvek-spool, process id %s\n", holder.c_str());
  }
  const Counters counters = parseCounters(readWholeFile(folder + "/" + kStateName));
  if (counters.lastSuccess > 0) {
    printMessage("last success: %s\n", timeText(counters.lastSuccess).c_str());
  } else {
    printMessage("last success: none\n");
  }

  std::vector<std::string> lines;
  const double now = nowSeconds();
  for (const platform::FolderEntry& entry : sortedEntries(folders.incoming)) {
    if (!isCandidateName(entry.name)) continue;
    char line[64];
    std::snprintf(line, sizeof line, " (%llu bytes, %.0f s old)",
                  static_cast<unsigned long long>(entry.size),
                  std::max(0.0, now - static_cast<double>(entry.modifiedNanoseconds) / 1e9));
    lines.push_back(entry.name +
                    (entry.kind == platform::PathKind::kRegular ? line : " (not a regular file)"));
  }
  printList("waiting in incoming", lines);

  std::vector<std::string> files;
  for (const platform::FolderEntry& entry : sortedEntries(folders.work)) {
    if (entry.name[0] == '.') continue;
    bool record = false;
    for (const std::string& file : files) record = record || startsWith(entry.name, file + ".");
    if (!record) files.push_back(entry.name);
  }
  lines.clear();
  for (const std::string& name : files) {
    const bool ran = exists(folders.work + "/." + name + kRanMarker);
    lines.push_back(name + (ran ? " (tarVek has finished; the recalculation step is left)" : ""));
  }
  printList("working in work", lines);

  lines.clear();
  for (const platform::FolderEntry& entry : sortedEntries(folders.failed)) {
    if (!endsWith(entry.name, kReasonSuffix) || entry.name[0] == '.') continue;
    std::string reason = readWholeFile(folders.failed + "/" + entry.name);
    if (!reason.empty() && reason.back() == '\n') reason.pop_back();
    lines.push_back(entry.name.substr(0, entry.name.size() - std::string(kReasonSuffix).size()) +
                    ": " + reason);
  }
  printList("failed", lines);
  return kExitDone;
}

}  // namespace spool
