/*
 * Answers what the walk asks about the spool's folders: which file in work/ to go on with, what a
 * killed spool left half-written, whether a path can be run, whether a booking file's last line is
 * cut, and which name is free. Folder listings are always sorted, so choices do not depend on the
 * order the platform lists names. firstFileInWork and removeLeftovers delete files; the others
 * only read.
 */
#include "spool/work_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "platform/platform.h"
#include "spool/retry_note.h"
#include "spool/spool_files.h"
#include "tarvekSQL/booking_file.h"

namespace spool {

// The whole file is read into a throwaway table with no echo, just to learn how it ends; a file
// that cannot be opened counts as not cut.
bool lastLineCut(const std::string& path) {
  std::FILE* bookings = std::fopen(path.c_str(), "rb");
  if (bookings == nullptr) return false;
  BookingTable table;
  TextReader reader(bookings);
  const BookingFileEnd end = readBookingFile(reader, table, nullptr);
  std::fclose(bookings);
  return end.lastLineCut;
}

namespace {

constexpr char kNotARegularFileText[] =
    "not a regular file: a symbolic link (which the spool never follows), a pipe, a device or a "
    "folder took the place of the file that the spool took";

}  // namespace

const char* notARegularFile(const std::string& path) {
  const platform::FileHandle file = platform::openWithoutFollowing(path.c_str(), false);
  // When the open fails, only a path that exists as something other than a file gets the text;
  // otherwise nullptr, so tarVek reports the open error itself.
  if (file == platform::kNoFile) {
    platform::FileIdentity identity;
    std::uint64_t size = 0;
    return platform::pathItself(path.c_str(), &identity, &size) == platform::PathKind::kOther
               ? kNotARegularFileText
               : nullptr;
  }
  platform::FileIdentity identity;
  const bool regular = platform::isRegularOpenFile(file, &identity);
  platform::closeFile(file);
  return regular ? nullptr : kNotARegularFileText;
}

std::string freeName(const std::string& folder, const std::string& name,
                     const std::vector<std::string>& suffixes) {
  // Tries name, then name.1, name.2 and so on. A base is taken only if it or base plus some suffix
  // exists; with "a" taken, the answer is "a.1".
  for (int number = 0;; ++number) {
    const std::string base = number == 0 ? name : name + "." + std::to_string(number);
    bool free = !exists(folder + "/" + base);
    for (const std::string& suffix : suffixes) free = free && !exists(folder + "/" + base + suffix);
    if (free) return base;
  }
}

std::vector<std::string> sortedNamesIn(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(folder, &entries);
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> filesAmong(const std::vector<std::string>& sortedNames) {
  std::vector<std::string> files;
  for (const std::string& name : sortedNames) {
    // Sorted order puts NAME before every "NAME.x", so a record is always checked after its file
    // is listed; "b", "b.err", "c" give the files b and c.
    if (name[0] == '.') continue;
    bool record = false;
    for (const std::string& file : files) record = record || startsWith(name, file + ".");
    if (!record) files.push_back(name);
  }
  return files;
}

std::string firstFileInWork(const std::string& work) {
  const std::vector<std::string> names = sortedNamesIn(work);
  const std::vector<std::string> files = filesAmong(names);
  for (const std::string& name : names) {
    // ".err.run": the standard error of a run that a kill kept from adding it to NAME.err.
    for (const char* kind :
         {kRanMarker, kMovingMarker, kProgressMarker, kRetryMarker, ".err.run"}) {
      if (name[0] != '.' || !endsWith(name, kind)) continue;
      // Drops the leading dot and the marker kind: ".x.ran" with ".ran" gives "x".
      const std::string file = name.substr(1, name.size() - 1 - std::strlen(kind));
      if (std::find(files.begin(), files.end(), file) == files.end()) {
        platform::removeFile((work + "/" + name).c_str());
      }
    }
  }
  return files.empty() ? std::string() : files.front();
}

void removeLeftovers(const SpoolFolders& folders) {
  const std::string temporary = ".tmp-";
  auto leftover = [&](const std::string& name, const std::string& start) {
    // Only a name with exactly six characters after its last ".tmp-" matches, as
    // ".a.ran.tmp-Ab12Cd" does.
    const std::size_t at = name.rfind(temporary);
    return startsWith(name, start) && at != std::string::npos &&
           name.size() == at + temporary.size() + 6;
  };
  for (const std::string& name : sortedNamesIn(folders.work)) {
    const std::size_t at = name.rfind(temporary);
    // A reason record's temporary file starts with no dot, so it is matched by its suffix before
    // ".tmp-" instead.
    const bool ownRecord = at != std::string::npos && endsWith(name.substr(0, at), kReasonSuffix);
    if (leftover(name, ".") || (ownRecord && leftover(name, ""))) {
      platform::removeFile((folders.work + "/" + name).c_str());
    }
  }
  for (const std::string& name : sortedNamesIn(folders.spool)) {
    if (leftover(name, std::string(kStateName) + temporary)) {
      platform::removeFile((folders.spool + "/" + name).c_str());
    }
  }
  // failed/ and each day folder of done/ may hold the temporary copy of a move to another file
  // system.
  std::vector<std::string> archives = {folders.failed};
  for (const std::string& day : sortedNamesIn(folders.done))
    archives.push_back(folders.done + "/" + day);
  for (const std::string& folder : archives) {
    platform::removeFile((folder + "/" + kMovingInName).c_str());
  }
  // Only work/ is synced, so that its removals survive a crash.
  platform::syncFolder(folders.work);
}

}  // namespace spool
