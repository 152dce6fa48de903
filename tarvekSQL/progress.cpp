#include "tarvekSQL/progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"

namespace {

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::optional<double> secondsLeft(std::size_t bookingCount, uint64_t handled,
                                  double transferSeconds) {
  if (handled == 0) return std::nullopt;
  uint64_t remaining = handled < bookingCount ? bookingCount - handled : 0;
  return transferSeconds / static_cast<double>(handled) * static_cast<double>(remaining);
}

namespace {

const char* progressChannelPath() {
  const char* path = std::getenv("TARVEK_PROGRESS");
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

bool progressChannelNamed() { return progressChannelPath() != nullptr; }

std::string clockTime(double seconds) {
  auto whole = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  char text[40];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                  whole / 60 % 60, whole % 60);
  }
  return text;
}

std::string progressText(std::size_t bookingCount, const OutcomeCounts& counts,
                         const char* writtenLabel, double elapsedSeconds,
                         std::optional<double> left) {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "%" PRIu64 "/%zu, %" PRIu64 " %s, %" PRIu64 " duplicates, %" PRIu64 " not stored, %s elapsed",
      counts.read, bookingCount, counts[BookingOutcome::kWritten], writtenLabel,
      counts[BookingOutcome::kDuplicate], counts.notStored(), clockTime(elapsedSeconds).c_str());
  std::string line = text;
  if (left) line += ", " + clockTime(*left) + " left";
  return line;
}

ProgressLine::ProgressLine(std::chrono::steady_clock::time_point runStart, const char* writtenLabel)
    : runStart_(runStart), writtenLabel_(writtenLabel) {
  if (const char* path = progressChannelPath(); path != nullptr) channel_ = std::fopen(path, "ab");
}

ProgressLine::~ProgressLine() {
  if (channel_ != nullptr) std::fclose(channel_);
}

void ProgressLine::begin(std::size_t bookingCount) {
  bookingCount_ = bookingCount;
  transferStart_ = std::chrono::steady_clock::now();
  draw(OutcomeCounts(), transferStart_);
}

void ProgressLine::update(const OutcomeCounts& counts) {
  auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn_ >= std::chrono::milliseconds(kProgressIntervalMs)) draw(counts, now);
}

void ProgressLine::end() { clearStatusLine(); }

void ProgressLine::draw(const OutcomeCounts& counts, std::chrono::steady_clock::time_point now) {
  lastDrawn_ = now;
  std::optional<double> left =
      secondsLeft(bookingCount_, counts.read, secondsBetween(transferStart_, now));
  showStatusLine(
      progressText(bookingCount_, counts, writtenLabel_, secondsBetween(runStart_, now), left)
          .c_str());
  if (channel_ != nullptr) {
    std::fprintf(channel_, "booking %" PRIu64 " of %zu\n", counts.read, bookingCount_);
    std::fflush(channel_);
  }
}
