#include "spool/spool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "common/console.h"
#include "common/text_file.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_file.h"

namespace spool {

namespace {

const char* const kBookingKeys[6] = {"written", "duplicates", "notSwitched",
                                     "refused", "failed",     "notReached"};
const char* const kBookingLabels[6] = {"written", "duplicates", "not_switched",
                                       "refused", "failed",     "not_reached"};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// One line: line ends and other control characters become blanks.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

bool parseSeconds(const std::string& text, double* seconds) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0) || value > 1e9) return false;
  *seconds = value;
  return true;
}

}  // namespace

std::vector<std::string> splitCommand(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* problem) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!startsWith(argument, "--")) {
      words.push_back(argument);
      continue;
    }
    if (i + 1 >= arguments.size()) {
      *problem = argument + " needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    Options& options = commandLine->options;
    if (argument == "--settings") {
      options.settingsPath = value;
    } else if (argument == "--terminal") {
      options.terminal = value;
    } else if (argument == "--then" || argument == "--on-failure") {
      std::vector<std::string> command = splitCommand(value);
      if (command.empty()) {
        *problem = argument + " needs a command";
        return false;
      }
      (argument == "--then" ? options.thenCommand : options.onFailureCommand) = command;
    } else if (argument == "--settle" || argument == "--retry-limit") {
      double seconds = 0;
      if (!parseSeconds(value, &seconds) || (argument == "--retry-limit" && seconds < 1)) {
        *problem = argument + " takes a number of seconds" +
                   (argument == "--retry-limit" ? " (1 or more)" : "") + ", not \"" + value + "\"";
        return false;
      }
      (argument == "--settle" ? options.settleSeconds : options.retryLimitSeconds) = seconds;
    } else if (argument == "--metrics") {
      options.metricsPath = value;
    } else {
      *problem = "unknown option " + argument;
      return false;
    }
  }
  if (words.size() != 2) {
    *problem = "a command (drain, watch or status) and the spool's folder are needed";
    return false;
  }
  if (words[0] == "drain") {
    commandLine->mode = Mode::kDrain;
  } else if (words[0] == "watch") {
    commandLine->mode = Mode::kWatch;
  } else if (words[0] == "status") {
    commandLine->mode = Mode::kStatus;
  } else {
    *problem = "unknown command " + words[0];
    return false;
  }
  commandLine->folder = words[1];
  if (commandLine->mode != Mode::kStatus && commandLine->options.settingsPath.empty()) {
    *problem = words[0] + " needs --settings FILE";
    return false;
  }
  return true;
}

bool isCandidateName(const std::string& name) {
  return !name.empty() && name[0] != '.' && !endsWith(name, ".tmp") && !endsWith(name, ".part");
}

double backoffSeconds(int attempt, double limitSeconds, double jitter) {
  double wait = std::ldexp(1.0, std::min(std::max(attempt, 1) - 1, 40));
  wait = std::min(wait, limitSeconds);
  return wait * (1.0 - 0.25 * jitter);
}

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
    for (int i = 0; i < 6; ++i)
      result.bookings[i] = total->value(kBookingKeys[i], std::uint64_t{0});
  }
  return result;
}

std::string countersText(const Counters& counters) {
  nlohmann::json json;
  json["files"] = {{"done", counters.filesDone},
                   {"failed", counters.filesFailed},
                   {"retried", counters.filesRetried}};
  nlohmann::json bookings = nlohmann::json::object();
  for (int i = 0; i < 6; ++i) bookings[kBookingLabels[i]] = counters.bookings[i];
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
    for (int i = 0; i < 6; ++i) {
      counters.bookings[i] = bookings.value(kBookingLabels[i], std::uint64_t{0});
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
  for (int i = 0; i < 6; ++i) {
    add(std::string("tarvek_spool_bookings_total{outcome=\"") + kBookingLabels[i] + "\"} " +
        std::to_string(counters.bookings[i]));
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

namespace {

using SteadyClock = std::chrono::steady_clock;

const char kLockName[] = ".lock";
const char kStateName[] = ".state.json";
// What follows a file's name in work/ for the records kept beside it (tarVek's list and its
// mark, output, errors and result; the recalculation step's output and errors; the reason of a
// failure).
const char* const kListSuffix = ".list";

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string readWholeFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Writes text to path durably: a new file beside it, synced, renamed over path. readableByOthers:
// the new file is readable by others as the umask allows (for the metrics' reader); else by its
// owner alone.
bool writeAtomically(const std::string& path, const std::string& text, bool readableByOthers) {
  std::string temporary;
  platform::FileHandle file;
  if (readableByOthers) {
    temporary = path + ".tmp-" + std::to_string(platform::processId());
    platform::removeFile(temporary.c_str());
    file = platform::createNewFile(temporary.c_str());
  } else {
    file = platform::createUniqueFile(path + ".", &temporary);
  }
  if (file == platform::kNoFile) return false;
  bool written = platform::writeAll(file, text.data(), text.size()) && platform::syncFile(file);
  written = platform::closeFile(file) && written;
  if (!written || !platform::replaceFile(temporary, path)) {
    platform::removeFile(temporary.c_str());
    return false;
  }
  return true;
}

// The marker name in folder holding text, durable with its folder.
bool writeMarker(const std::string& folder, const std::string& name, const std::string& text) {
  return writeAtomically(folder + "/" + name, text, false) && platform::syncFolder(folder);
}

std::string todayText() {
  std::tm local{};
  long microseconds = 0;
  platform::localTimeNow(&local, &microseconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

std::string timeText(long long seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm* local = std::localtime(&time);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

bool exists(const std::string& path) {
  platform::FileIdentity identity;
  std::uint64_t size;
  return platform::pathItself(path.c_str(), &identity, &size) != platform::PathKind::kMissing;
}

// The process id that the lock file names, "" when it names none.
std::string pidInLockFile(platform::FileHandle lock) {
  char text[32] = {};
  long long got = platform::readAt(lock, text, sizeof text - 1, 0);
  std::string pid = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  return pid;
}

platform::FileHandle openLockFile(const std::string& path) {
  platform::FileHandle lock = platform::openWithoutFollowing(path.c_str(), true);
  if (lock == platform::kNoFile && platform::isNotFoundError(platform::lastSystemError())) {
    platform::FileHandle made = platform::createNewFile(path.c_str());
    if (made != platform::kNoFile) platform::closeFile(made);
    lock = platform::openWithoutFollowing(path.c_str(), true);
  }
  return lock;
}

class Spool {
 public:
  Spool(const std::string& folder, const Options& options, bool watching)
      : folder_(folder),
        incoming_(folder + "/incoming"),
        work_(folder + "/work"),
        done_(folder + "/done"),
        failed_(folder + "/failed"),
        options_(options),
        watching_(watching),
        random_(std::random_device()()) {}
  ~Spool() {
    if (watch_ != nullptr) platform::unwatchFolder(watch_);
    if (lock_ != platform::kNoFile) platform::closeFile(lock_);
  }

  int run();

 private:
  enum class Outcome { kDone, kFailed, kRetry, kStopped };
  struct Settling {
    std::uint64_t size = 0;
    long long modified = 0;
    double stableSince = 0;
  };
  struct ChildEnd {
    bool started = false;
    int exitStatus = -1;
    bool stopped = false;  // a termination request came while it ran
  };

  bool takeLock();
  std::string fileInWork();
  Outcome processFile(const std::string& name);
  Outcome runTarvek(const std::string& name);
  Outcome runThen(const std::string& name);
  ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::string& outPath,
                    const std::string& errPath, const std::string& shownName);
  void fail(const std::string& name, const std::string& reason, bool withResult);
  std::string moveGroup(const std::string& name, const std::string& destinationFolder);
  void finishMove(const std::string& name, const std::string& destination);
  bool claimNext(double* wakeInSeconds);
  void failIncoming(const platform::FolderEntry& entry);
  void runOnFailure(const std::string& argument, const std::string& outPrefix);
  std::string freeName(const std::string& folder, const std::string& name,
                       const std::vector<std::string>& suffixes);
  void heartbeat();
  void waitFor(double seconds);
  void saveCounters();
  void writeMetrics();
  void showStatus(const std::string& text);

  const std::string folder_, incoming_, work_, done_, failed_;
  const Options options_;
  const bool watching_;
  std::mt19937 random_;
  platform::FileHandle lock_ = platform::kNoFile;
  void* watch_ = nullptr;
  Counters counters_;
  std::map<std::string, Settling> settling_;
  std::size_t incomingFiles_ = 0;
  double oldestIncoming_ = 0;
  SteadyClock::time_point nextWatchdog_ = SteadyClock::now();
  SteadyClock::time_point nextMetrics_ = SteadyClock::now();
  std::uint64_t watchdogInterval_ = 0;  // microseconds
  bool notify_ = false;
  bool anyFailed_ = false;
};

bool Spool::takeLock() {
  const std::string path = folder_ + "/" + kLockName;
  lock_ = openLockFile(path);
  if (lock_ == platform::kNoFile) {
    reportProblem("cannot open the spool's lock file %s: %s", path.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
    return false;
  }
  platform::LockOutcome locked = platform::lockWithoutWaiting(lock_);
  if (locked != platform::LockOutcome::kLocked) {
    if (locked == platform::LockOutcome::kHeldElsewhere) {
      const std::string pid = pidInLockFile(lock_);
      reportProblem(
          "the spool %s is in use by another tarvek-spool (process id %s); this one does "
          "not start",
          folder_.c_str(), pid.empty() ? "unknown" : pid.c_str());
    } else {
      reportProblem("cannot lock %s: %s", path.c_str(),
                    platform::systemErrorText(platform::lastSystemError()).c_str());
    }
    platform::closeFile(lock_);
    lock_ = platform::kNoFile;
    return false;
  }
  const std::string pid = std::to_string(platform::processId()) + "\n";
  platform::replaceContent(lock_, pid.data(), pid.size());
  return true;
}

// The file in work/ to go on with: the names in work/ that start with no dot and are no record of
// another such name. Markers of a file that is gone are removed.
std::string Spool::fileInWork() {
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(work_, &entries);
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name[0] != '.') names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const std::string& name : names) {
    bool record = false;
    for (const std::string& file : files) record = record || startsWith(name, file + ".");
    if (!record) files.push_back(name);
  }
  for (const platform::FolderEntry& entry : entries) {
    for (const char* suffix : {".ran", ".moving"}) {
      if (entry.name[0] != '.' || !endsWith(entry.name, suffix)) continue;
      const std::string file = entry.name.substr(1, entry.name.size() - 1 - std::strlen(suffix));
      if (std::find(files.begin(), files.end(), file) == files.end()) {
        platform::removeFile((work_ + "/" + entry.name).c_str());
      }
    }
  }
  return files.empty() ? std::string() : files.front();
}

Spool::ChildEnd Spool::runChild(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment,
                                const std::string& outPath, const std::string& errPath,
                                const std::string& shownName) {
  ChildEnd end;
  platform::ChildProcess child;
  std::string reason;
  if (!platform::startChild(program, arguments, environment, outPath, errPath, &child, &reason)) {
    reportProblem("%s: cannot start %s: %s", shownName.c_str(), program.c_str(), reason.c_str());
    return end;
  }
  end.started = true;
  // The booking counts of the status, from the lines of tarVek's output read so far.
  std::uint64_t outOffset = 0, read = 0, reached = 0;
  std::string partLine;
  bool asked = false;
  while (!platform::waitChild(child, 1000, &end.exitStatus)) {
    if (platform::stopRequest() != 0 && !asked) {
      platform::askChildToStop(child);
      asked = true;
      end.stopped = true;
    }
    heartbeat();
    if (notify_ && !outPath.empty()) {
      platform::FileHandle out = platform::openWithoutFollowing(outPath.c_str(), false);
      if (out != platform::kNoFile) {
        char buffer[65536];
        long long got;
        while ((got = platform::readAt(out, buffer, sizeof buffer, outOffset)) > 0) {
          outOffset += static_cast<std::uint64_t>(got);
          partLine.append(buffer, static_cast<std::size_t>(got));
          std::size_t start = 0, lineEnd;
          while ((lineEnd = partLine.find('\n', start)) != std::string::npos) {
            const std::string line = partLine.substr(start, lineEnd - start);
            if (endsWith(line, " eingelesen.")) ++read;
            if (endsWith(line, " geschrieben.") ||
                line.find("existiert schon") != std::string::npos) {
              ++reached;
            }
            start = lineEnd + 1;
          }
          partLine.erase(0, start);
        }
        platform::closeFile(out);
        showStatus(shownName + ": booking " + std::to_string(reached) + " of " +
                   std::to_string(read));
      }
    }
  }
  if (platform::stopRequest() != 0) end.stopped = true;
  return end;
}

Spool::Outcome Spool::runTarvek(const std::string& name) {
  const std::string file = work_ + "/" + name;
  const std::string list = file + kListSuffix;
  const std::string result = file + ".json";
  // A run of an earlier spool that still holds the list (its spool was killed) is let finish.
  platform::FileHandle held = platform::openWithoutFollowing(list.c_str(), false);
  if (held != platform::kNoFile) {
    const bool busy = platform::lockWithoutWaiting(held) == platform::LockOutcome::kHeldElsewhere;
    platform::closeFile(held);
    if (busy) {
      reportProblem("%s: an earlier run of tarVek still holds its list; the spool waits for it",
                    name.c_str());
      return Outcome::kRetry;
    }
  }
  // A file whose last line is cut short is not run: its collector may not have finished it.
  std::FILE* bookings = std::fopen(file.c_str(), "rb");
  if (bookings != nullptr) {
    BookingTable table;
    TextReader reader(bookings);
    const BookingFileEnd end = readBookingFile(reader, table, nullptr);
    std::fclose(bookings);
    if (end.lastLineCut) {
      fail(name, kLastLineCutText, false);
      return Outcome::kFailed;
    }
  }
  platform::removeFile(result.c_str());  // an earlier attempt's
  std::vector<std::string> arguments = {options_.settingsPath, file, list};
  if (!options_.terminal.empty()) arguments.push_back(options_.terminal);
  showStatus(name + ": running tarVek");
  ChildEnd end = runChild(platform::programFolder() + "/tarVek", arguments,
                          {"TARVEK_RESULT=" + result}, file + ".out", file + ".err", name);
  const RunResult outcome = parseRunResult(readWholeFile(result));
  if (outcome.readable) {
    for (int i = 0; i < 6; ++i) counters_.bookings[i] += outcome.bookings[i];
  }
  if (end.started && end.exitStatus == 0) {
    // Durable before anything else: a rerun of a finished run would empty its list.
    if (!writeMarker(work_, "." + name + ".ran", "")) {
      reportProblem("%s: cannot note in %s that tarVek has finished: %s", name.c_str(),
                    work_.c_str(), platform::systemErrorText(platform::lastSystemError()).c_str());
      return Outcome::kRetry;
    }
    return end.stopped ? Outcome::kStopped : runThen(name);
  }
  if (end.started && outcome.readable && outcome.exitStatus == 255 && !outcome.retry &&
      !end.stopped) {
    fail(name, outcome.stopText.empty() ? "tarVek ended with exit status 255" : outcome.stopText,
         true);
    return Outcome::kFailed;
  }
  if (end.stopped) return Outcome::kStopped;
  ++counters_.filesRetried;
  reportProblem("%s: tarVek ended with exit status %d%s%s; the file stays in %s for a retry",
                name.c_str(), end.exitStatus, outcome.stopText.empty() ? "" : ": ",
                outcome.stopText.c_str(), work_.c_str());
  return Outcome::kRetry;
}

Spool::Outcome Spool::runThen(const std::string& name) {
  const std::string file = work_ + "/" + name;
  if (!options_.thenCommand.empty()) {
    std::vector<std::string> arguments(options_.thenCommand.begin() + 1,
                                       options_.thenCommand.end());
    arguments.push_back(file + kListSuffix);
    showStatus(name + ": recalculation step");
    ChildEnd end = runChild(options_.thenCommand[0], arguments, {"TARVEK_RESULT=" + file + ".json"},
                            file + ".then.out", file + ".then.err", name);
    if (end.stopped) return Outcome::kStopped;
    if (end.exitStatus != 0) {
      if (end.started) {
        reportProblem(
            "%s: the recalculation step %s ended with exit status %d; the file stays in "
            "%s and the step is tried again",
            name.c_str(), options_.thenCommand[0].c_str(), end.exitStatus, work_.c_str());
      }
      return Outcome::kRetry;
    }
  }
  const std::string destination = moveGroup(name, done_ + "/" + todayText());
  if (destination.empty()) return Outcome::kRetry;
  ++counters_.filesDone;
  counters_.lastSuccess = static_cast<long long>(nowSeconds());
  reportProblem("%s: done, in %s", name.c_str(), destination.c_str());
  return Outcome::kDone;
}

Spool::Outcome Spool::processFile(const std::string& name) {
  const std::string file = work_ + "/" + name;
  // A move that a kill interrupted is finished first.
  const std::string moving = readWholeFile(work_ + "/." + name + ".moving");
  if (!moving.empty() && moving.back() == '\n') {
    const std::string destination = moving.substr(0, moving.size() - 1);
    finishMove(name, destination);
    return startsWith(destination, failed_ + "/") ? Outcome::kFailed : Outcome::kDone;
  }
  if (exists(work_ + "/." + name + ".ran")) return runThen(name);
  // A list without its mark is the list of a run that finished: its days are kept for the
  // recalculation step, never emptied by a rerun.
  const std::string list = file + kListSuffix;
  if (exists(list)) {
    const std::string mark = platform::resolvedPath(list.c_str());
    if (!mark.empty() && !exists(mark + ".run") && !exists(list + ".run")) {
      if (!writeMarker(work_, "." + name + ".ran", "")) return Outcome::kRetry;
      return runThen(name);
    }
  }
  return runTarvek(name);
}

std::string Spool::freeName(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& suffixes) {
  for (int number = 0;; ++number) {
    const std::string base = number == 0 ? name : name + "." + std::to_string(number);
    bool free = !exists(folder + "/" + base);
    for (const std::string& suffix : suffixes) free = free && !exists(folder + "/" + base + suffix);
    if (free) return base;
  }
}

// Moves the file name and its records from work/ into destinationFolder under a name that takes
// nothing there; returns the file's new path, empty when the move could not be begun.
std::string Spool::moveGroup(const std::string& name, const std::string& destinationFolder) {
  if (!platform::makeFolders(destinationFolder)) {
    reportProblem("cannot make the folder %s: %s", destinationFolder.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
    return std::string();
  }
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(work_, &entries);
  std::vector<std::string> suffixes;
  for (const platform::FolderEntry& entry : entries) {
    if (startsWith(entry.name, name + ".")) suffixes.push_back(entry.name.substr(name.size()));
  }
  const std::string destination =
      destinationFolder + "/" + freeName(destinationFolder, name, suffixes);
  // The destination is noted first, so that a kill during the moves leaves them to be finished.
  if (!writeMarker(work_, "." + name + ".moving", destination + "\n")) {
    reportProblem("%s: cannot note its move in %s: %s", name.c_str(), work_.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
    return std::string();
  }
  finishMove(name, destination);
  return destination;
}

// The records first and the file last: while the file is in work/ its marker says where the rest
// went.
void Spool::finishMove(const std::string& name, const std::string& destination) {
  const std::string folder = destination.substr(0, destination.rfind('/'));
  platform::makeFolders(folder);
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(work_, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (!startsWith(entry.name, name + ".")) continue;
    const std::string target = destination + entry.name.substr(name.size());
    if (!exists(target)) platform::renamePath(work_ + "/" + entry.name, target);
  }
  platform::syncFolder(folder);
  platform::removeFile((work_ + "/." + name + ".ran").c_str());
  platform::syncFolder(work_);
  if (exists(work_ + "/" + name) && !exists(destination)) {
    platform::renamePath(work_ + "/" + name, destination);
  }
  platform::syncFolder(folder);
  platform::syncFolder(work_);
  platform::removeFile((work_ + "/." + name + ".moving").c_str());
  platform::syncFolder(work_);
}

void Spool::runOnFailure(const std::string& argument, const std::string& outPrefix) {
  if (options_.onFailureCommand.empty()) return;
  std::vector<std::string> arguments(options_.onFailureCommand.begin() + 1,
                                     options_.onFailureCommand.end());
  arguments.push_back(argument);
  ChildEnd end = runChild(options_.onFailureCommand[0], arguments, {"TARVEK_RESULT=" + argument},
                          outPrefix + ".on-failure.out", outPrefix + ".on-failure.err",
                          outPrefix.substr(outPrefix.rfind('/') + 1));
  if (end.started && end.exitStatus != 0) {
    reportProblem("the failure command %s ended with exit status %d",
                  options_.onFailureCommand[0].c_str(), end.exitStatus);
  }
}

void Spool::fail(const std::string& name, const std::string& reason, bool withResult) {
  const std::string line = oneLine(reason) + "\n";
  if (!writeAtomically(work_ + "/" + name + ".reason", line, false)) {
    reportProblem("%s: cannot write its reason: %s", name.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
  }
  const std::string destination = moveGroup(name, failed_);
  if (destination.empty()) return;
  ++counters_.filesFailed;
  anyFailed_ = true;
  reportProblem("%s: failed, in %s: %s", name.c_str(), destination.c_str(),
                oneLine(reason).c_str());
  runOnFailure(withResult ? destination + ".json" : destination + ".reason", destination);
}

void Spool::failIncoming(const platform::FolderEntry& entry) {
  const std::string reason =
      entry.isLink ? "a symbolic link, which the spool never follows" : "not a regular file";
  if (!platform::makeFolders(failed_)) return;
  const std::string destination = failed_ + "/" + freeName(failed_, entry.name, {".reason"});
  if (!platform::renamePath(incoming_ + "/" + entry.name, destination)) return;
  platform::syncFolder(failed_);
  platform::syncFolder(incoming_);
  writeAtomically(destination + ".reason", reason + "\n", false);
  platform::syncFolder(failed_);
  ++counters_.filesFailed;
  anyFailed_ = true;
  reportProblem("%s: failed, in %s: %s", entry.name.c_str(), destination.c_str(), reason.c_str());
  runOnFailure(destination + ".reason", destination);
}

// Looks at incoming/: what is no regular file goes to failed/, and the oldest file that has
// settled moves to work/. *wakeInSeconds: when the next file still settling will have settled.
bool Spool::claimNext(double* wakeInSeconds) {
  *wakeInSeconds = 60;
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(incoming_, &entries)) {
    reportProblem("cannot read the folder %s: %s", incoming_.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
    return false;
  }
  const double now = nowSeconds();
  std::map<std::string, Settling> seen;
  const platform::FolderEntry* oldest = nullptr;
  incomingFiles_ = 0;
  oldestIncoming_ = 0;
  for (const platform::FolderEntry& entry : entries) {
    if (!isCandidateName(entry.name)) continue;
    if (entry.kind != platform::PathKind::kRegular) {
      failIncoming(entry);
      continue;
    }
    ++incomingFiles_;
    const double modified = static_cast<double>(entry.modifiedNanoseconds) / 1e9;
    oldestIncoming_ = std::max(oldestIncoming_, now - modified);
    // Settled: unchanged in size and time for the settle time. The file's own time counts when
    // it lies in the past; a time in the future counts from when the spool first saw it so.
    Settling state{entry.size, entry.modifiedNanoseconds, std::min(modified, now)};
    const auto before = settling_.find(entry.name);
    if (before != settling_.end() && before->second.size == entry.size &&
        before->second.modified == entry.modifiedNanoseconds) {
      state.stableSince = std::min(state.stableSince, before->second.stableSince);
    } else if (before != settling_.end()) {
      state.stableSince = now;
    }
    seen[entry.name] = state;
    const double left = options_.settleSeconds - (now - state.stableSince);
    if (left > 0) {
      *wakeInSeconds = std::min(*wakeInSeconds, left);
      continue;
    }
    if (oldest == nullptr || entry.modifiedNanoseconds < oldest->modifiedNanoseconds ||
        (entry.modifiedNanoseconds == oldest->modifiedNanoseconds && entry.name < oldest->name)) {
      oldest = &entry;
    }
  }
  settling_ = seen;
  if (oldest == nullptr) return false;
  if (!platform::renamePath(incoming_ + "/" + oldest->name, work_ + "/" + oldest->name)) {
    reportProblem("cannot move %s into %s: %s", oldest->name.c_str(), work_.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
    return false;
  }
  platform::syncFolder(work_);
  platform::syncFolder(incoming_);
  settling_.erase(oldest->name);
  --incomingFiles_;
  return true;
}

void Spool::showStatus(const std::string& text) {
  if (notify_) platform::notifyServiceManager("STATUS=" + text);
}

// What is due while the spool works or waits: the watchdog's ping, the metrics of every minute.
void Spool::heartbeat() {
  const SteadyClock::time_point now = SteadyClock::now();
  if (watchdogInterval_ > 0 && now >= nextWatchdog_) {
    platform::notifyServiceManager("WATCHDOG=1");
    nextWatchdog_ = now + std::chrono::microseconds(watchdogInterval_ / 2);
  }
  if (now >= nextMetrics_) {
    writeMetrics();
    nextMetrics_ = now + std::chrono::minutes(1);
  }
}

// Waits up to seconds for a change in incoming/ or a termination request, keeping the heartbeat.
void Spool::waitFor(double seconds) {
  double wait = std::min(seconds, 60.0);
  if (watchdogInterval_ > 0) wait = std::min(wait, static_cast<double>(watchdogInterval_) / 2e6);
  wait = std::min(wait, std::chrono::duration<double>(nextMetrics_ - SteadyClock::now()).count());
  const int milliseconds = static_cast<int>(std::ceil(std::max(wait, 0.0) * 1000));
  platform::awaitFolderChange(watch_, std::max(milliseconds, 10));
  heartbeat();
}

void Spool::saveCounters() {
  if (!writeAtomically(folder_ + "/" + kStateName, countersText(counters_), false)) {
    reportProblem("cannot write the spool's counters to %s/%s: %s", folder_.c_str(), kStateName,
                  platform::systemErrorText(platform::lastSystemError()).c_str());
  }
}

void Spool::writeMetrics() {
  saveCounters();
  if (options_.metricsPath.empty()) return;
  if (!writeAtomically(options_.metricsPath,
                       metricsText(counters_, incomingFiles_, oldestIncoming_), true)) {
    reportProblem("cannot write the metrics to %s: %s", options_.metricsPath.c_str(),
                  platform::systemErrorText(platform::lastSystemError()).c_str());
  }
}

int Spool::run() {
  for (const std::string& folder : {incoming_, work_, done_, failed_}) {
    if (!platform::makeFolders(folder)) {
      reportProblem("cannot make the folder %s: %s", folder.c_str(),
                    platform::systemErrorText(platform::lastSystemError()).c_str());
      return kExitUsage;
    }
  }
  if (!takeLock()) return kExitTryLater;
  counters_ = parseCounters(readWholeFile(folder_ + "/" + kStateName));
  if (watching_) {
    watch_ = platform::watchFolder(incoming_);
    notify_ = true;
    watchdogInterval_ = platform::watchdogMicroseconds();
    platform::notifyServiceManager("READY=1");
    showStatus("watching " + incoming_);
  }
  bool leftForRetry = false;
  int attempt = 0;
  SteadyClock::time_point nextAttempt = SteadyClock::now();
  while (platform::stopRequest() == 0) {
    heartbeat();
    const std::string name = fileInWork();
    if (!name.empty()) {
      const double waitLeft =
          std::chrono::duration<double>(nextAttempt - SteadyClock::now()).count();
      if (waitLeft > 0) {
        showStatus(name + ": waiting to try again");
        waitFor(waitLeft);
        continue;
      }
      const bool ranBefore = exists(work_ + "/." + name + ".ran");
      if (attempt > 0) ++(ranBefore ? counters_.thenRetries : counters_.runRetries);
      const Outcome outcome = processFile(name);
      if (outcome == Outcome::kStopped) break;
      if (outcome == Outcome::kRetry) {
        writeMetrics();
        if (!watching_) {
          leftForRetry = true;
          break;
        }
        ++attempt;
        std::uniform_real_distribution<double> jitter(0.0, 1.0);
        nextAttempt =
            SteadyClock::now() +
            std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                backoffSeconds(attempt, options_.retryLimitSeconds, jitter(random_))));
        continue;
      }
      attempt = 0;
      writeMetrics();
      if (watching_) showStatus("watching " + incoming_);
      continue;
    }
    double wakeIn = 60;
    if (claimNext(&wakeIn)) continue;
    if (!watching_) break;
    waitFor(wakeIn);
  }
  if (platform::stopRequest() != 0 && !fileInWork().empty()) leftForRetry = true;
  writeMetrics();
  if (watching_) {
    platform::notifyServiceManager("STOPPING=1");
    return kExitDone;
  }
  if (leftForRetry) return kExitTryLater;
  return anyFailed_ ? kExitFailed : kExitDone;
}

}  // namespace

int runSpool(const CommandLine& commandLine) {
  Spool spool(commandLine.folder, commandLine.options, commandLine.mode == Mode::kWatch);
  return spool.run();
}

int printStatus(const std::string& folder) {
  printMessage("spool %s\n", folder.c_str());
  const std::string lockPath = folder + "/" + kLockName;
  platform::FileHandle lock = platform::openWithoutFollowing(lockPath.c_str(), true);
  if (lock == platform::kNoFile) {
    printMessage("running: none\n");
  } else {
    if (platform::lockWithoutWaiting(lock) == platform::LockOutcome::kHeldElsewhere) {
      const std::string pid = pidInLockFile(lock);
      printMessage("running: tarvek-spool, process id %s\n", pid.empty() ? "unknown" : pid.c_str());
    } else {
      printMessage("running: none\n");
    }
    platform::closeFile(lock);
  }
  const Counters counters = parseCounters(readWholeFile(folder + "/" + kStateName));
  if (counters.lastSuccess > 0) {
    printMessage("last success: %s\n", timeText(counters.lastSuccess).c_str());
  } else {
    printMessage("last success: none\n");
  }
  auto sortedNames = [](const std::string& path, std::vector<platform::FolderEntry>* entries) {
    platform::listFolder(path, entries);
    std::sort(entries->begin(), entries->end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
                return a.name < b.name;
              });
  };
  std::vector<platform::FolderEntry> entries;
  sortedNames(folder + "/incoming", &entries);
  std::vector<std::string> lines;
  const double now = nowSeconds();
  for (const platform::FolderEntry& entry : entries) {
    if (!isCandidateName(entry.name)) continue;
    char line[64];
    std::snprintf(line, sizeof line, " (%llu bytes, %.0f s old)",
                  static_cast<unsigned long long>(entry.size),
                  std::max(0.0, now - static_cast<double>(entry.modifiedNanoseconds) / 1e9));
    lines.push_back(entry.name +
                    (entry.kind == platform::PathKind::kRegular ? line : " (not a regular file)"));
  }
  printMessage("waiting in incoming: %zu\n", lines.size());
  for (const std::string& line : lines) printMessage("  %s\n", line.c_str());
  sortedNames(folder + "/work", &entries);
  lines.clear();
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name[0] == '.') continue;
    bool record = false;
    for (const std::string& file : lines) record = record || startsWith(entry.name, file + ".");
    if (!record) lines.push_back(entry.name);
  }
  printMessage("working in work: %zu\n", lines.size());
  for (const std::string& name : lines) {
    const bool ran = exists(folder + "/work/." + name + ".ran");
    printMessage("  %s%s\n", name.c_str(),
                 ran ? " (tarVek has finished; the recalculation step is left)" : "");
  }
  sortedNames(folder + "/failed", &entries);
  lines.clear();
  for (const platform::FolderEntry& entry : entries) {
    if (!endsWith(entry.name, ".reason") || entry.name[0] == '.') continue;
    std::string reason = readWholeFile(folder + "/failed/" + entry.name);
    if (!reason.empty() && reason.back() == '\n') reason.pop_back();
    lines.push_back(entry.name.substr(0, entry.name.size() - 7) + ": " + reason);
  }
  printMessage("failed: %zu\n", lines.size());
  for (const std::string& line : lines) printMessage("  %s\n", line.c_str());
  return kExitDone;
}

}  // namespace spool
