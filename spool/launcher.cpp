/*
 * Turns the text of a run's result file into a RunResult. It parses JSON without exceptions, so
 * text that does not parse, or lacks an integer exitStatus, yields readable false with every other
 * field at its default.
 */
#include "spool/launcher.h"

#include <nlohmann/json.hpp>

#include "spool/spool_files.h"

namespace spool {

RunResult parseRunResult(const std::string& text) {
  RunResult result;
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("exitStatus") ||
      !json["exitStatus"].is_number_integer()) {
    return result;
  }
  result.readable = true;
  result.exitStatus = json["exitStatus"].get<int>();
  result.retry = json.value("retry", false);
  const auto stop = json.find("stop");
  if (stop != json.end() && stop->is_object()) {
    std::string text;
    // Example: stop {"booking":12,"step":"S","message":"M","sqlcode":-803} gives "booking 12: S: M
    // (sqlcode -803)"; without a step, the text says the run stopped.
    if (stop->value("booking", 0) > 0)
      text = "booking " + std::to_string(stop->value("booking", 0)) + ": ";
    text += stop->value("step", std::string("the run stopped"));
    const std::string message = stop->value("message", std::string());
    if (!message.empty()) text += ": " + message;
    const int sqlcode = stop->value("sqlcode", 0);
    if (sqlcode != 0) text += " (sqlcode " + std::to_string(sqlcode) + ")";
    const int signal = stop->value("signal", 0);
    if (signal != 0) text += " (signal " + std::to_string(signal) + ")";
    result.stopText = oneLine(text);
  }
  const auto total = json.find("total");
  if (total != json.end() && total->is_object()) {
    // Each outcome's count is read under its resultKey, and a key that is absent counts 0.
    for (const OutcomeNames& names : kOutcomeNames) {
      result.bookings[static_cast<std::size_t>(names.outcome)] =
          total->value(names.resultKey, std::uint64_t{0});
    }
  }
  return result;
}

}  // namespace spool
