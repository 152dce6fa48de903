#include "tarvekSQL/run_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "SQLHlp/sqlcode.h"
#include "common/console.h"
#include "common/printable.h"
#include "tarvekSQL/progress.h"

namespace {

// The columns of the table after the schema, in order.
struct Column {
  const char* label;
  uint64_t (*value)(const OutcomeCounts&);
};

template <BookingOutcome outcome>
uint64_t countOf(const OutcomeCounts& counts) {
  return counts[outcome];
}

constexpr std::size_t kWrittenColumn = 1;

const Column kColumns[] = {
    {"read", [](const OutcomeCounts& counts) { return counts.read; }},
    {namesOf(BookingOutcome::kWritten).column, countOf<BookingOutcome::kWritten>},
    {namesOf(BookingOutcome::kDuplicate).column, countOf<BookingOutcome::kDuplicate>},
    {"translated", [](const OutcomeCounts& counts) { return counts.translated; }},
    {namesOf(BookingOutcome::kNotSwitched).column, countOf<BookingOutcome::kNotSwitched>},
    {namesOf(BookingOutcome::kRefused).column, countOf<BookingOutcome::kRefused>},
    {namesOf(BookingOutcome::kFailed).column, countOf<BookingOutcome::kFailed>},
    {namesOf(BookingOutcome::kNotReached).column, countOf<BookingOutcome::kNotReached>},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

void add(OutcomeCounts& into, const OutcomeCounts& counts) {
  into.read += counts.read;
  into.translated += counts.translated;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) into.byOutcome[i] += counts.byOutcome[i];
}

std::size_t digitsOf(uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// "0.41 s", or "151.2 s (2:31)" from a minute on.
std::string wallTime(std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else {
    auto whole = static_cast<uint64_t>(seconds);
    std::snprintf(text, sizeof text, "%.1f s (%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ")", seconds,
                  whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

// text padded with blanks to width: on the right, or on the left when right is true.
std::string padded(std::string_view text, std::size_t width, bool right = false) {
  std::string field(text.size() < width ? width - text.size() : 0, ' ');
  return right ? field.append(text) : std::string(text).append(field);
}

}  // namespace

RunSummary::RunSummary() : start_(std::chrono::steady_clock::now()) {}

RunSummary::~RunSummary() = default;

void RunSummary::showProgress(const char* writtenLabel) {
  if (statusLineEnabled() || progressChannelNamed()) {
    progress_ = std::make_unique<ProgressLine>(start_, writtenLabel);
  }
}

void RunSummary::beginTransfer(std::size_t bookingCount) {
  if (progress_) progress_->begin(bookingCount);
}

std::chrono::steady_clock::duration RunSummary::elapsed() const {
  return std::chrono::steady_clock::now() - start_;
}

OutcomeCounts& RunSummary::rowOf(const char* schema) {
  if (lastRow_ == nullptr || lastSchema_ != schema) {
    lastSchema_ = schema;
    lastRow_ = &schemas_[lastSchema_];
  }
  return *lastRow_;
}

void RunSummary::record(const BookingRecord& booking, BookingOutcome outcome, bool translated) {
  OutcomeCounts& row = rowOf(booking.schema);
  for (OutcomeCounts* counts : {&row, &total_}) {
    ++counts->read;
    ++(*counts)[outcome];
    counts->translated += translated;
  }
  if (progress_) progress_->update(total_);
}

void RunSummary::recordStop(const BookingTable& table, std::size_t index, bool translated,
                            int32_t sqlcode, const char* reason, const char* message) {
  const BookingRecord& stoppedAt = table[index];
  record(stoppedAt, BookingOutcome::kFailed, translated);
  stop_.stopped = true;
  stop_.seqNo = stoppedAt.seqNo;
  stop_.sqlcode = sqlcode;
  stop_.reason = reason;
  stop_.message = message != nullptr ? message : "";
  stop_.retry = retryMayCure(sqlcode);
  for (std::size_t later = index + 1; later < table.count(); ++later) {
    OutcomeCounts& row = rowOf(transferSchemaOf(table[later]));
    for (OutcomeCounts* counts : {&row, &total_}) {
      ++counts->read;
      ++(*counts)[BookingOutcome::kNotReached];
    }
  }
  if (progress_) progress_->update(total_);
}

void RunSummary::recordSignalStop(const BookingTable* table, std::size_t index, int signal) {
  stop_.stopped = true;
  stop_.signal = signal;
  stop_.sqlcode = 0;
  stop_.retry = true;
  stop_.seqNo = table != nullptr && index < table->count() ? (*table)[index].seqNo : 0;
  for (std::size_t later = index; table != nullptr && later < table->count(); ++later) {
    OutcomeCounts& row = rowOf(transferSchemaOf((*table)[later]));
    for (OutcomeCounts* counts : {&row, &total_}) {
      ++counts->read;
      ++(*counts)[BookingOutcome::kNotReached];
    }
  }
  if (progress_) progress_->update(total_);
}

void RunSummary::recordStopBeforeTransfer(const char* reason, int32_t sqlcode, const char* message,
                                          bool passesByItself) {
  stop_.stopped = true;
  stop_.seqNo = 0;
  stop_.sqlcode = sqlcode;
  stop_.reason = reason;
  stop_.message = message != nullptr ? message : "";
  stop_.retry = passesByItself || retryMayCure(sqlcode);
}

const OutcomeCounts* RunSummary::schemaCounts(std::string_view schema) const {
  auto found = schemas_.find(std::string(schema));
  return found == schemas_.end() ? nullptr : &found->second;
}

std::string RunSummary::text(const char* linePrefix, const char* writtenLabel,
                             const char* programVersion) const {
  std::string text;
  char field[64];
  auto put = [&text, &field](const char* format, auto... values) {
    std::snprintf(field, sizeof field, format, values...);
    text += field;
  };
  struct Row {
    std::string name;
    const OutcomeCounts* counts;
  };
  std::vector<Row> rows;
  OutcomeCounts others;
  std::size_t otherSchemas = 0;
  for (const auto& [schema, counts] : schemas_) {
    // With more schemas than rows, the last row gathers the rest.
    if (schemas_.size() <= kMaxSchemaRows || rows.size() + 1 < kMaxSchemaRows) {
      rows.push_back({printableSchema(schema), &counts});
    } else {
      add(others, counts);
      ++otherSchemas;
    }
  }
  std::string othersName = std::to_string(otherSchemas) + " more schemas";
  if (otherSchemas > 0) rows.push_back({othersName, &others});
  rows.push_back({"total", &total_});

  std::size_t nameWidth = std::strlen("schema");
  for (const Row& row : rows) nameWidth = std::max(nameWidth, row.name.size());
  const char* labels[kColumnCount];
  std::size_t widths[kColumnCount];
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    labels[column] = column == kWrittenColumn ? writtenLabel : kColumns[column].label;
    widths[column] =
        std::max(std::strlen(labels[column]), digitsOf(kColumns[column].value(total_)));
  }

  text += linePrefix;
  text += "summary of the run";
  if (programVersion != nullptr) (text += " of ") += programVersion;
  (text += '\n') += linePrefix;
  text += "  ";
  text += padded("schema", nameWidth);
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    text += "  ";
    text += padded(labels[column], widths[column], /*right=*/true);
  }
  text += '\n';
  for (const Row& row : rows) {
    (text += linePrefix) += "  ";
    text += padded(row.name, nameWidth);
    for (std::size_t column = 0; column < kColumnCount; ++column) {
      put("  %*" PRIu64, static_cast<int>(widths[column]), kColumns[column].value(*row.counts));
    }
    text += '\n';
  }
  ((text += linePrefix) += "  wall time ") += wallTime(elapsed());
  text += '\n';
  if (stop_.stopped && stop_.signal != 0) {
    text += linePrefix;
    put("stopped by signal %d", stop_.signal);
    if (stop_.seqNo != 0) {
      put(" before booking %d of the file\n", stop_.seqNo);
    } else {
      text += " before the transfer\n";
    }
  } else if (stop_.stopped && stop_.seqNo == 0) {
    ((text += linePrefix) += "stopped before the transfer: ") += stop_.reason;
    text += '\n';
  } else if (stop_.stopped) {
    text += linePrefix;
    put("stopped at booking %d of the file: ", stop_.seqNo);
    text += stop_.reason;
    if (stop_.sqlcode != 0) {
      put(" (sqlcode %d)\n", stop_.sqlcode);
    } else {
      text += '\n';
    }
  }
  if (bookingFileCut_) ((text += linePrefix) += lastLineCutLine()) += '\n';
  return text;
}
