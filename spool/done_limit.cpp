/*
 * Removes whole day folders from done/ once they fall before a cutoff date. removeOldDone gets the
 * cutoff from today's date text through daysBefore. It then does nothing while work/ holds a
 * moving marker. Otherwise it deletes each date-named, non-link entry of done/ that sorts before
 * the cutoff, logging each removal or failure. Dates stay as YYYY-MM-DD texts throughout, so
 * comparing them as strings orders them as days.
 */
#include "spool/done_limit.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "spool/journal.h"
#include "spool/spool_files.h"
#include "spool/walk.h"

namespace spool {

namespace {

bool isDateName(const std::string& name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string daysBefore(const std::string& date, int days) {
  // The shape is checked first, so stoi only ever sees digits; a well-shaped but impossible date,
  // such as month 13, is caught by ok() below.
  if (!isDateName(date)) return "";
  using namespace std::chrono;
  const year_month_day given{year{std::stoi(date.substr(0, 4))},
                             month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                             day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  if (!given.ok()) return "";
  // Going through sys_days makes the subtraction cross month ends, year ends and leap days as the
  // calendar does; a negative days gives a later date.
  const year_month_day before{sys_days{given} - std::chrono::days{days}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
  return text;
}

int removeOldDone(const std::string& spool, int keepDays, const std::string& today) {
  if (keepDays <= 0) return 0;
  // Example: with keepDays 7, oldestKept is the date 7 days before today; a folder of that date or
  // later stays, and any earlier one is removed.
  const std::string oldestKept = daysBefore(today, keepDays);
  if (oldestKept.empty()) return 0;
  const SpoolFolders folders(spool);
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(folders.work, &entries)) return 0;
  for (const platform::FolderEntry& entry : entries) {
    // One marker is enough to skip the whole pass; 0 is returned and nothing is removed, so a
    // later call tries again.
    if (entry.name[0] == '.' && endsWith(entry.name, kMovingMarker)) return 0;
  }
  if (!platform::listFolder(folders.done, &entries)) return 0;
  int removed = 0;
  for (const platform::FolderEntry& entry : entries) {
    // Date names alone, compared as texts (YYYY-MM-DD sorts as the days do); a link is never
    // followed.
    if (!isDateName(entry.name) || entry.isLink || entry.name >= oldestKept) continue;
    std::error_code error;
    // remove_all with an error_code reports failure instead of throwing, so one folder that cannot
    // go is logged and the others are still removed.
    std::filesystem::remove_all(std::filesystem::path(folders.done + "/" + entry.name), error);
    if (error) {
      logLine(Priority::kError, "cannot remove %s/%s, older than %d days: %s", folders.done.c_str(),
              entry.name.c_str(), keepDays, error.message().c_str());
      continue;
    }
    ++removed;
    logLine(Priority::kInfo, "removed %s/%s: older than %d days (--keep-days)",
            folders.done.c_str(), entry.name.c_str(), keepDays);
  }
  // The folder is synced only when an entry of it was removed.
  if (removed > 0) platform::syncFolder(folders.done);
  return removed;
}

}  // namespace spool
