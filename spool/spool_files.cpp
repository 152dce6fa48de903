/*
 * Small helpers shared across the spool: text tests, clock and calendar text, whole-file reading,
 * and durable writes. When a system step fails, the StepResult's message is the caller's line
 * followed by the system's words, and writeMarker adds a folder sync to writeDurably.
 */
#include "spool/spool_files.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/durable_file.h"
#include "platform/platform.h"

namespace spool {

// When text is shorter than start, only the whole of text is compared, so the result is false.
bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The size check keeps the subtraction from wrapping when end is longer than text.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    // The cast keeps bytes of 0x80 and above, negative as a plain char, from becoming blanks; only
    // 0x00 to 0x1F change.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string todayText() {
  std::tm local{};
  long microseconds = 0;
  platform::localTimeNow(&local, &microseconds);
  char text[40];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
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

bool exists(const std::string& path) {
  platform::FileIdentity identity;
  std::uint64_t size;
  // Only a missing path gives false; the size is not used.
  return platform::pathItself(path.c_str(), &identity, &size) != platform::PathKind::kMissing;
}

StepResult systemRefusal(const platform::SystemResult& failure, const std::string& text) {
  const std::string cause = failure.text();
  return StepResult::systemError(failure.error(), text + ": " + cause, cause);
}

StepResult writeDurably(const std::string& path, const std::string& text, bool readableByOthers,
                        const std::string& what) {
  DurableReplaceOptions options;
  options.readableByOthers = readableByOthers;
  const StepResult replaced = replaceFileDurably(path, text, options);
  // A refusal is rebuilt with what in front, and it keeps the code and the system's cause.
  if (replaced.ok()) return replaced;
  return StepResult::systemError(replaced.code(), what + ": " + replaced.cause(), replaced.cause());
}

StepResult writeMarker(const std::string& folder, const std::string& name, const std::string& text,
                       const std::string& what) {
  // The file is written first, readable by its owner alone; the folder sync then makes its name
  // durable too.
  StepResult written = writeDurably(folder + "/" + name, text, false, what);
  if (!written.ok()) return written;
  if (platform::SystemResult synced = platform::syncFolder(folder); !synced) {
    return systemRefusal(synced, what);
  }
  return written;
}

StepResult makeFolder(const std::string& folder) {
  const platform::SystemResult made = platform::makeFolders(folder);
  // A default StepResult means success.
  if (made) return StepResult();
  return systemRefusal(made, "cannot make the folder " + folder);
}

}  // namespace spool
