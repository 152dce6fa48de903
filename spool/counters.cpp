/*
 * Keeps the spool's counters. It adds each run's bookings to them, writes them as JSON for the
 * state file and reads that JSON back, and writes them as Prometheus text together with a look at
 * the folders. Bookings are indexed by BookingOutcome and named through kOutcomeNames, so the
 * state file, the metrics and a file's line all follow that table's order and labels.
 * measureFolders lists incoming/, work/ and failed/ at the moment of its call, and metricsText
 * only formats the counters and gauges it is given.
 */
#include "spool/counters.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/platform.h"
#include "spool/folder_inbox.h"
#include "spool/spool_files.h"

namespace spool {

// An unreadable result adds nothing. Otherwise each outcome's count is added to its running total.
void countBookings(Counters& counters, const RunResult& result) {
  if (!result.readable) return;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) counters.bookings[i] += result.bookings[i];
}

// Writes the keys that parseCounters reads back: files, bookings by metricLabel, retries and
// lastSuccess. dump puts the JSON on one line, and a newline ends it.
std::string countersText(const Counters& counters) {
  nlohmann::json json;
  json["files"] = {{"done", counters.filesDone},
                   {"failed", counters.filesFailed},
                   {"retried", counters.filesRetried}};
  nlohmann::json bookings = nlohmann::json::object();
  for (const OutcomeNames& names : kOutcomeNames) {
    bookings[names.metricLabel] = counters.bookings[static_cast<std::size_t>(names.outcome)];
  }
  json["bookings"] = bookings;
  json["retries"] = {{"run", counters.runRetries}, {"then", counters.thenRetries}};
  json["lastSuccess"] = counters.lastSuccess;
  return json.dump() + "\n";
}

Counters parseCounters(const std::string& text) {
  Counters counters;
  // With exceptions turned off, bad text parses to a discarded value. A broken or empty state
  // file, or JSON that is not an object, therefore gives zero counters instead of throwing.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return counters;
  try {
    // A missing key falls back to an empty object or 0, so a state file that lacks an outcome's
    // label still loads. value() throws on a type mismatch, which is caught below.
    const nlohmann::json files = json.value("files", nlohmann::json::object());
    counters.filesDone = files.value("done", std::uint64_t{0});
    counters.filesFailed = files.value("failed", std::uint64_t{0});
    counters.filesRetried = files.value("retried", std::uint64_t{0});
    const nlohmann::json bookings = json.value("bookings", nlohmann::json::object());
    for (const OutcomeNames& names : kOutcomeNames) {
      counters.bookings[static_cast<std::size_t>(names.outcome)] =
          bookings.value(names.metricLabel, std::uint64_t{0});
    }
    const nlohmann::json retries = json.value("retries", nlohmann::json::object());
    counters.runRetries = retries.value("run", std::uint64_t{0});
    counters.thenRetries = retries.value("then", std::uint64_t{0});
    counters.lastSuccess = json.value("lastSuccess", 0LL);
  } catch (const nlohmann::json::exception&) {
    return Counters();  // a value of the wrong type: the counters start again
  }
  return counters;
}

std::string bookingCountsText(const RunResult& result) {
  std::string text;
  for (const OutcomeNames& names : kOutcomeNames) {
    // Puts a separator before every part except the first, so two outcomes give "5 written, 2
    // duplicates".
    if (!text.empty()) text += ", ";
    text += std::to_string(result.bookings[static_cast<std::size_t>(names.outcome)]) + " " +
            names.column;
  }
  return text;
}

std::uint64_t bookingsNotStored(const RunResult& result) {
  // Sums only the not switched, refused and failed outcomes and leaves the others out.
  std::uint64_t notStored = 0;
  for (BookingOutcome outcome :
       {BookingOutcome::kNotSwitched, BookingOutcome::kRefused, BookingOutcome::kFailed}) {
    notStored += result.bookings[static_cast<std::size_t>(outcome)];
  }
  return notStored;
}

namespace {

// A folder that cannot be listed counts as empty. Sorting by name puts each file before the
// records named after it, because "NAME" sorts before "NAME.list"; measureFolders relies on that
// order.
std::vector<platform::FolderEntry> entriesByName(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(folder, &entries)) entries.clear();
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
              return a.name < b.name;
            });
  return entries;
}

double ageSeconds(const platform::FolderEntry& entry, double now) {
  // Turns the modification time from nanoseconds into seconds. A time ahead of now gives 0, not a
  // negative age: with now at 1000.0 and a file changed at 990e9 ns, the age is 10.
  return std::max(0.0, now - static_cast<double>(entry.modifiedNanoseconds) / 1e9);
}

}  // namespace

FolderGauges measureFolders(const std::string& spool) {
  FolderGauges gauges;
  const double now = nowSeconds();
  for (const platform::FolderEntry& entry : entriesByName(spool + "/incoming")) {
    // Only regular files whose names isCandidateName accepts are counted; every other entry is
    // skipped.
    if (!isCandidateName(entry.name) || entry.kind != platform::PathKind::kRegular) continue;
    ++gauges.incomingFiles;
    gauges.incomingOldestSeconds = std::max(gauges.incomingOldestSeconds, ageSeconds(entry, now));
  }
  // In work/ a file's records (NAME.list, ...) follow it by name, and the spool's markers start
  // with a dot.
  std::vector<std::string> files;
  for (const platform::FolderEntry& entry : entriesByName(spool + "/work")) {
    if (entry.name[0] == '.') continue;
    bool record = false;
    // An entry is a record if it starts with the name of a file already seen, followed by a dot.
    // With "a" and "a.list" in work/, only "a" is counted, and only its age is used.
    for (const std::string& file : files) record = record || startsWith(entry.name, file + ".");
    if (record) continue;
    files.push_back(entry.name);
    ++gauges.workFiles;
    gauges.workOldestSeconds = std::max(gauges.workOldestSeconds, ageSeconds(entry, now));
  }
  for (const platform::FolderEntry& entry : entriesByName(spool + "/failed")) {
    // The NAME.reason entries are counted rather than the failed files themselves, so a file
    // without its reason is not counted.
    if (entry.name[0] != '.' && endsWith(entry.name, kReasonSuffix)) ++gauges.failedFiles;
  }
  return gauges;
}

std::string metricsText(const Counters& counters, const FolderGauges& gauges) {
  std::string text;
  // Every line of the exposition ends with a newline, the last one included.
  auto add = [&text](const std::string& line) { text += line + "\n"; };
  add("# HELP tarvek_spool_files_total Booking files by outcome: done, failed (moved to failed/), "
      "retried (a run left in work/ for a retry).");
  add("# TYPE tarvek_spool_files_total counter");
  add("tarvek_spool_files_total{outcome=\"done\"} " + std::to_string(counters.filesDone));
  add("tarvek_spool_files_total{outcome=\"failed\"} " + std::to_string(counters.filesFailed));
  add("tarvek_spool_files_total{outcome=\"retried\"} " + std::to_string(counters.filesRetried));
  add("# HELP tarvek_spool_bookings_total Bookings by outcome, summed from the runs' results.");
  add("# TYPE tarvek_spool_bookings_total counter");
  for (const OutcomeNames& names : kOutcomeNames) {
    add(std::string("tarvek_spool_bookings_total{outcome=\"") + names.metricLabel + "\"} " +
        std::to_string(counters.bookings[static_cast<std::size_t>(names.outcome)]));
  }
  add("# HELP tarvek_spool_retries_total Steps repeated after a backoff: a run of tarVek, the "
      "recalculation step.");
  add("# TYPE tarvek_spool_retries_total counter");
  add("tarvek_spool_retries_total{step=\"run\"} " + std::to_string(counters.runRetries));
  add("tarvek_spool_retries_total{step=\"then\"} " + std::to_string(counters.thenRetries));
  add("# HELP tarvek_spool_last_success_timestamp_seconds When the last file was done (0: never).");
  add("# TYPE tarvek_spool_last_success_timestamp_seconds gauge");
  add("tarvek_spool_last_success_timestamp_seconds " + std::to_string(counters.lastSuccess));
  add("# HELP tarvek_spool_incoming_files Files waiting in incoming/.");
  add("# TYPE tarvek_spool_incoming_files gauge");
  add("tarvek_spool_incoming_files " + std::to_string(gauges.incomingFiles));
  add("# HELP tarvek_spool_incoming_oldest_age_seconds Age of the oldest file in incoming/ (0: "
      "none).");
  add("# TYPE tarvek_spool_incoming_oldest_age_seconds gauge");
  // Ages are printed rounded to whole seconds with no fraction, so 12.6 prints as "13".
  auto seconds = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return std::string(text);
  };
  add("tarvek_spool_incoming_oldest_age_seconds " + seconds(gauges.incomingOldestSeconds));
  add("# HELP tarvek_spool_work_files Files in work/: the one being run, or left there for a "
      "retry.");
  add("# TYPE tarvek_spool_work_files gauge");
  add("tarvek_spool_work_files " + std::to_string(gauges.workFiles));
  add("# HELP tarvek_spool_work_oldest_age_seconds Age of the oldest file in work/ since its last "
      "change (0: none).");
  add("# TYPE tarvek_spool_work_oldest_age_seconds gauge");
  add("tarvek_spool_work_oldest_age_seconds " + seconds(gauges.workOldestSeconds));
  add("# HELP tarvek_spool_failed_files Files in failed/ now, each with its reason.");
  add("# TYPE tarvek_spool_failed_files gauge");
  add("tarvek_spool_failed_files " + std::to_string(gauges.failedFiles));
  return text;
}

}  // namespace spool
