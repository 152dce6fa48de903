#include "tarvekSQL/run_result.h"

#include <nlohmann/json.hpp>
#include <string>

#include "common/durable_file.h"
#include "common/printable.h"
#include "common/version.h"
#include "tarvekSQL/run_summary.h"

namespace {

using Json = nlohmann::json;

Json countsOf(const OutcomeCounts& counts) {
  Json json{{kReadResultKey, counts.read}, {kTranslatedResultKey, counts.translated}};
  for (const OutcomeNames& names : kOutcomeNames) json[names.resultKey] = counts[names.outcome];
  return json;
}

}  // namespace

std::string runResultText(const RunArguments& arguments, const RunSummary& summary,
                          int exitStatus) {
  Json result;
  result["version"] = tarvekVersion();
  result["bookingFile"] = arguments.bookingPath != nullptr ? arguments.bookingPath : "";
  result["terminal"] = arguments.terminalName;
  result["exitStatus"] = exitStatus;
  const RunStop& stop = summary.stop();
  // A run that ends without its closing line and without a recorded stop (one that never got as
  // far as to record one) is one that a rerun may cure.
  result["retry"] = exitStatus != 0 && (!stop.stopped || stop.retry);
  if (stop.stopped) {
    result["stop"] = Json{{"booking", stop.seqNo},
                          {"step", stop.signal != 0 ? "a termination request" : stop.reason},
                          {"sqlcode", stop.sqlcode},
                          {"message", stop.message},
                          {"signal", stop.signal}};
  } else {
    result["stop"] = nullptr;
  }
  result["bookingFileCut"] = summary.bookingFileCut();
  result["total"] = countsOf(summary.total());
  Json schemas = Json::array();
  for (const auto& [schema, counts] : summary.schemas()) {
    Json row = countsOf(counts);
    row["schema"] = printableSchema(schema);
    schemas.push_back(std::move(row));
  }
  result["schemas"] = std::move(schemas);
  return result.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

StepResult writeRunResult(const char* path, const RunArguments& arguments,
                          const RunSummary& summary, int exitStatus) {
  const StepResult written =
      replaceFileDurably(path, runResultText(arguments, summary, exitStatus));
  if (written.ok()) return written;
  // Whichever step was refused, the line names the result and the system's reason.
  return StepResult::systemError(
      written.code(), std::string("cannot write the result ") + path + ": " + written.cause(),
      written.cause());
}
