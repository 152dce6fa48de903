#include "spool/counters.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace spool {

void countBookings(Counters& counters, const RunResult& result) {
  if (!result.readable) return;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) counters.bookings[i] += result.bookings[i];
}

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
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return counters;
  try {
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

std::string metricsText(const Counters& counters, std::size_t incomingFiles,
                        double oldestIncomingSeconds) {
  std::string text;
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
  add("tarvek_spool_incoming_files " + std::to_string(incomingFiles));
  add("# HELP tarvek_spool_incoming_oldest_age_seconds Age of the oldest file in incoming/ (0: "
      "none).");
  add("# TYPE tarvek_spool_incoming_oldest_age_seconds gauge");
  char age[32];
  std::snprintf(age, sizeof age, "%.0f", oldestIncomingSeconds);
  add(std::string("tarvek_spool_incoming_oldest_age_seconds ") + age);
  return text;
}

}  // namespace spool
