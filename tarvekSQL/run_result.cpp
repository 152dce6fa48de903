/*
 * Checks where the result of a run may go, builds its JSON text and writes it. runResultIsSeparate
 * is called before the run starts, so a clashing path refuses the run before anything else
 * happens. runResultText turns the arguments, the summary and the exit status into one object.
 * writeRunResult hands that text to replaceFileDurably and, on failure, rebuilds the line so that
 * it names the result's path.
 */
#include "tarvekSQL/run_result.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "common/durable_file.h"
#include "common/printable.h"
#include "common/version.h"
#include "tarvekSQL/run_summary.h"

namespace {

using Json = nlohmann::json;

// Each counts object holds read and translated first, then one key for each entry of
// kOutcomeNames, whose value is the count indexed by that entry's outcome.
Json countsOf(const OutcomeCounts& counts) {
  Json json{{kReadResultKey, counts.read}, {kTranslatedResultKey, counts.translated}};
  for (const OutcomeNames& names : kOutcomeNames) json[names.resultKey] = counts[names.outcome];
  return json;
}

// What the regular file with identity result is among the run's other files; nullptr for none.
const char* otherFileOfTheRun(const RunArguments& arguments, const platform::FileIdentity& result) {
  // The run's files are tried in this order and the first whose identity equals result names the
  // clash; a file whose identity cannot be taken is passed over.
  platform::FileIdentity other;
  if (platform::writtenFileIdentity(arguments.recalcPath, &other) && other == result) {
    return "the recalculation list";
  }
  if (platform::regularFileIdentity(arguments.bookingPath, &other) && other == result) {
    return "the booking file";
  }
  if (platform::regularFileIdentity(arguments.settingsPath, &other) && other == result) {
    return "the settings file";
  }
  // A result path that is where standard output or standard error was redirected is refused as
  // well.
  if (platform::standardStreamIdentity(stdout, &other) && other == result) {
    return "the run's standard output";
  }
  if (platform::standardStreamIdentity(stderr, &other) && other == result) {
    return "the run's standard error";
  }
  return nullptr;
}

}  // namespace

StepResult runResultIsSeparate(const RunArguments& arguments, const char* path) {
  platform::FileIdentity result;
  std::uint64_t size = 0;
  const char* clash = nullptr;
  // A missing path passes, since nothing would be replaced; any kOther path is refused; a regular
  // file is refused only when it is one of the run's files.
  switch (platform::pathItself(path, &result, &size)) {
    case platform::PathKind::kMissing:
      return StepResult();
    case platform::PathKind::kOther:
      clash = "no regular file (a symbolic link, a folder, a device or a pipe)";
      break;
    case platform::PathKind::kRegular:
      clash = otherFileOfTheRun(arguments, result);
      break;
  }
  if (clash == nullptr) return StepResult();
  return StepResult::refused("the result " + std::string(path) + " (TARVEK_RESULT) is " + clash +
                             "; it is not replaced, and the run does not start");
}

std::string runResultText(const RunArguments& arguments, const RunSummary& summary,
                          int exitStatus) {
  Json result;
  result["version"] = tarvekVersion();
  result["bookingFile"] = arguments.bookingPath != nullptr ? arguments.bookingPath : "";
  result["terminal"] = arguments.terminalName;
  // runTarvek passes status & 0xff here, so an exit status of -1 arrives as 255.
  result["exitStatus"] = exitStatus;
  const RunStop& stop = summary.stop();
  // A run that ends without its closing line and without a recorded stop (one that never got as
  // far as to record one) is one that a rerun may cure.
  result["retry"] = exitStatus != 0 && (!stop.stopped || stop.retry);
  if (stop.stopped) {
    // A stop by a signal names the termination request as its step instead of the recorded reason.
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
  // Indent of two, non-ASCII left as is; the replace handler keeps dump from throwing on a byte
  // that is no UTF-8.
  return result.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

StepResult writeRunResult(const char* path, const RunArguments& arguments,
                          const RunSummary& summary, int exitStatus) {
  const StepResult written =
      replaceFileDurably(path, runResultText(arguments, summary, exitStatus));
  // On success the written result is returned unchanged.
  if (written.ok()) return written;
  // Whichever step was refused, the line names the result and the system's reason.
  return StepResult::systemError(
      written.code(), std::string("cannot write the result ") + path + ": " + written.cause(),
      written.cause());
}
