// tarvek-spool status: what the folder holds and whether a spool runs on it.
//
// status is run by hand, often by root, on a folder that others write into (a collector fills
// incoming/, and what it put there can end up in failed/). So it reads nothing but regular files
// that it opens without following a link and without waiting (a FIFO, a device), checks with the
// open file itself, and reads at most a few KB of each; and it says so when one of the spool's
// folders is missing, is no folder or cannot be read, rather than counting it as empty.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/counters.h"
#include "spool/folder_inbox.h"
#include "spool/journal.h"
#include "spool/retry_note.h"
#include "spool/spool.h"
#include "spool/spool_files.h"
#include "spool/spool_lock.h"
#include "spool/walk.h"
#include "spool/work_folder.h"

namespace spool {

namespace {

// What a record holds, read without following a link or waiting: at most limit bytes of a
// regular file; false for anything else, or what cannot be opened.
bool readRecord(const std::string& path, std::size_t limit, std::string* text) {
  text->clear();
  platform::FileHandle file = platform::openWithoutFollowing(path.c_str(), false);
  if (file == platform::kNoFile) return false;
  platform::FileIdentity identity;
  bool regular = platform::isRegularOpenFile(file, &identity);
  if (regular) {
    text->resize(limit);
    const long long got = platform::readAt(file, text->data(), limit, 0);
    regular = got >= 0;
    text->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  platform::closeFile(file);
  return regular;
}

constexpr std::size_t kLineLimit = 4096;     // a reason: one line
constexpr std::size_t kRecordLimit = 65536;  // a run's result, the counters

// The first line of a record, made printable on one line.
std::string firstLine(const std::string& text) { return oneLine(text.substr(0, text.find('\n'))); }

// The entries of one of the spool's folders by name; false with the refusal printed when it is
// missing, no folder, or cannot be read.
bool folderEntries(const std::string& path, std::vector<platform::FolderEntry>* entries) {
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  if (platform::pathItself(path.c_str(), &identity, &size) == platform::PathKind::kMissing) {
    logLine(Priority::kError, "the folder %s is missing", path.c_str());
    return false;
  }
  if (!platform::isFolder(path.c_str())) {
    logLine(Priority::kError, "%s is no folder", path.c_str());
    return false;
  }
  if (platform::SystemResult listed = platform::listFolder(path, entries); !listed.ok()) {
    logFailure(systemRefusal(listed, "cannot read the folder " + path));
    return false;
  }
  std::sort(entries->begin(), entries->end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
              return a.name < b.name;
            });
  return true;
}

void printList(const char* title, const std::vector<std::string>& lines) {
  printMessage("%s: %zu\n", title, lines.size());
  for (const std::string& line : lines) printMessage("  %s\n", line.c_str());
}

// The last line of a record: what a step said last on standard error. Read from the last few KB.
std::string lastLineOf(const std::string& path) {
  platform::FileHandle file = platform::openWithoutFollowing(path.c_str(), false);
  if (file == platform::kNoFile) return "";
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  std::string text;
  if (platform::isRegularOpenFile(file, &identity) && platform::fileSize(file, &size)) {
    const std::uint64_t from = size > kLineLimit ? size - kLineLimit : 0;
    text.resize(static_cast<std::size_t>(size - from));
    const long long got = platform::readAt(file, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  platform::closeFile(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return oneLine(text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
}

// A file in work/: what its last try left, and when the next comes.
std::string workLine(const std::string& work, const std::string& name, bool spoolRuns) {
  const std::string file = work + "/" + name;
  std::string text;
  std::string reason;
  if (readRecord(work + "/." + name + kRanMarker, kLineLimit, &text)) {
    const std::string said = lastLineOf(file + ".then.err");
    reason = "tarVek has finished; the recalculation step is left" +
             (said.empty() ? std::string() : " (it said: " + said + ")");
  } else if (!readRecord(file + kOutSuffix, 0, &text)) {
    return name + ": not tried yet";
  } else if (readRecord(file + kResultSuffix, kRecordLimit, &text) &&
             parseRunResult(text).readable) {
    const RunResult result = parseRunResult(text);
    reason = "tarVek ended with exit status " + std::to_string(result.exitStatus) +
             (result.stopText.empty() ? "" : ": " + oneLine(result.stopText));
  } else {
    reason = "tarVek ended without a result (stopped or killed)";
  }
  std::string next =
      spoolRuns ? "when the running spool takes it up" : "at the next drain or watch";
  if (readRecord(work + "/." + name + kRetryMarker, kLineLimit, &text)) {
    const long long at = std::atoll(text.c_str());
    if (spoolRuns && at > static_cast<long long>(nowSeconds())) next = "at " + timeText(at);
  }
  return name + ": " + reason + "; next try " + next;
}

}  // namespace

int printStatus(const std::string& folder) {
  const SpoolFolders folders(folder);
  std::vector<platform::FolderEntry> incoming, work, failed;
  bool readable = folderEntries(folders.incoming, &incoming);
  readable = folderEntries(folders.work, &work) && readable;
  readable = folderEntries(folders.failed, &failed) && readable;
  if (!readable) return kExitUsage;

  printMessage("spool %s\n", folder.c_str());
  const std::string holder = spoolHolding(folder);
  if (holder.empty()) {
    printMessage("running: none\n");
  } else {
    printMessage("running: tarvek-spool, process id %s\n", holder.c_str());
  }
  std::string state;
  readRecord(folder + "/" + kStateName, kRecordLimit, &state);
  const Counters counters = parseCounters(state);
  if (counters.lastSuccess > 0) {
    printMessage("last success: %s\n", timeText(counters.lastSuccess).c_str());
  } else {
    printMessage("last success: none\n");
  }

  std::vector<std::string> lines;
  const double now = nowSeconds();
  for (const platform::FolderEntry& entry : incoming) {
    if (!isCandidateName(entry.name)) continue;
    char line[64];
    std::snprintf(line, sizeof line, " (%llu bytes, %.0f s old)",
                  static_cast<unsigned long long>(entry.size),
                  std::max(0.0, now - static_cast<double>(entry.modifiedNanoseconds) / 1e9));
    lines.push_back(oneLine(entry.name) +
                    (entry.kind == platform::PathKind::kRegular ? line : " (not a regular file)"));
  }
  printList("waiting in incoming", lines);

  std::vector<std::string> workNames;
  for (const platform::FolderEntry& entry : work) workNames.push_back(entry.name);
  lines.clear();
  for (const std::string& name : filesAmong(workNames)) {
    lines.push_back(oneLine(workLine(folders.work, name, !holder.empty())));
  }
  printList("working in work", lines);

  lines.clear();
  for (const platform::FolderEntry& entry : failed) {
    if (!endsWith(entry.name, kReasonSuffix) || entry.name[0] == '.') continue;
    const std::string name =
        oneLine(entry.name.substr(0, entry.name.size() - std::string(kReasonSuffix).size()));
    std::string reason;
    if (entry.kind != platform::PathKind::kRegular ||
        !readRecord(folders.failed + "/" + entry.name, kLineLimit, &reason)) {
      lines.push_back(name + ": (its reason file is no regular file, and is not read)");
    } else {
      lines.push_back(name + ": " + firstLine(reason));
    }
  }
  printList("failed", lines);
  return kExitDone;
}

}  // namespace spool
