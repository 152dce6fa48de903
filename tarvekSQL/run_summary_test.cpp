// The summary of a run: its counts and the table it writes.
#include "tarvekSQL/run_summary.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "gtest/gtest.h"
#include "tarvekSQL/run_frame.h"
#include "tests/support/booking_record.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_backend.h"

namespace {

// A booking of schema, blank-padded to its 20 characters as the booking file has it.
BookingRecord bookingOf(const char* schema, int32_t seqNo) {
  std::string padded = schema;
  padded.resize(20, ' ');
  return bookingRecord({.schema = padded, .seqNo = seqNo});
}

// The table as written, without its wall-time line, which differs from run to run.
std::string writtenTable(const RunSummary& summary, const char* prefix, const char* label) {
  std::string text = summary.text(prefix, label);
  std::size_t wall = text.find("wall time ");
  if (wall != std::string::npos) {
    std::size_t lineStart = text.rfind('\n', wall) + 1;
    text.erase(lineStart, text.find('\n', wall) + 1 - lineStart);
  }
  return text;
}

uint64_t outcomeSum(const OutcomeCounts& counts) {
  uint64_t sum = 0;
  for (uint64_t count : counts.byOutcome) sum += count;
  return sum;
}

TEST(RunSummaryTest, CountsPerSchemaAndInTotal) {
  RunSummary summary;
  BookingRecord werk1 = bookingOf("WERK1", 1);
  BookingRecord velmorant = bookingOf("VELMORANT", 2);
  summary.record(velmorant, BookingOutcome::kWritten, true);
  summary.record(werk1, BookingOutcome::kWritten, false);
  summary.record(werk1, BookingOutcome::kDuplicate, true);
  summary.record(werk1, BookingOutcome::kRefused, false);
  summary.record(velmorant, BookingOutcome::kNotSwitched, false);

  const OutcomeCounts* row = summary.schemaCounts(werk1.schema);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->read, 3u);
  EXPECT_EQ((*row)[BookingOutcome::kWritten], 1u);
  EXPECT_EQ((*row)[BookingOutcome::kDuplicate], 1u);
  EXPECT_EQ((*row)[BookingOutcome::kRefused], 1u);
  EXPECT_EQ(row->translated, 1u);
  EXPECT_EQ(row->notStored(), 1u);
  EXPECT_EQ(summary.total().read, 5u);
  EXPECT_EQ(summary.total().translated, 2u);
  EXPECT_EQ(outcomeSum(summary.total()), summary.total().read);
  EXPECT_EQ(summary.schemaCounts("WERK1"), nullptr) << "keyed by the full schema text";
  EXPECT_FALSE(summary.stop().stopped);
}

TEST(RunSummaryTest, StopCountsTheRestAsNotReachedUnderTheirRedirectedSchema) {
  // Sorted as a run sorts them: DBO bookings sort as read, before others, and are not redirected
  // yet when a stop leaves them behind.
  const char* lines[] = {"VELMORANT", "VELMORANT", "DBO", "DBOX", "WERK1"};
  BookingTable table;
  for (int i = 0; i < 5; ++i) {
    BookingRecord& booking = table.appendZeroed();
    booking = bookingOf(lines[i], i + 1);
  }
  RunSummary summary;
  summary.record(table[0], BookingOutcome::kWritten, false);
  summary.recordStop(table, 1, true, -1847, "the insert failed");

  EXPECT_TRUE(summary.stop().stopped);
  EXPECT_EQ(summary.stop().seqNo, 2);
  EXPECT_EQ(summary.stop().sqlcode, -1847);
  const OutcomeCounts* velmorant = summary.schemaCounts("VELMORANT           ");
  ASSERT_NE(velmorant, nullptr);
  EXPECT_EQ(velmorant->read, 4u);
  EXPECT_EQ((*velmorant)[BookingOutcome::kWritten], 1u);
  EXPECT_EQ((*velmorant)[BookingOutcome::kFailed], 1u);
  EXPECT_EQ((*velmorant)[BookingOutcome::kNotReached], 2u);
  EXPECT_EQ(velmorant->translated, 1u);
  EXPECT_EQ(summary.schemaCounts("DBO                 "), nullptr);
  EXPECT_EQ(summary.total()[BookingOutcome::kNotReached], 3u);
  EXPECT_EQ(outcomeSum(summary.total()), 5u);
  // The table itself is untouched: redirection is the transfer's step, not the summary's.
  EXPECT_EQ(std::string(table[2].schema), "DBO                 ");
}

TEST(RunSummaryTest, WrittenTable) {
  RunSummary summary;
  BookingTable table;
  for (int i = 0; i < 3; ++i) table.appendZeroed() = bookingOf(i < 2 ? "WERK1" : "WERK2", i + 1);
  summary.record(bookingOf("LAGER", 9), BookingOutcome::kNotSwitched, false);
  summary.record(table[0], BookingOutcome::kWritten, true);
  summary.recordStop(table, 1, false, -3114, "the connection was lost");
  EXPECT_EQ(writtenTable(summary, "tarVek: ", "written"),
            "tarVek: summary of the run\n"
            "tarVek:   schema  read  written  duplicates  translated  not switched  refused (-1)"
            "  failed  not reached\n"
            "tarVek:   LAGER      1        0           0           0             1             0"
            "       0            0\n"
            "tarVek:   WERK1      2        1           0           1             0             0"
            "       1            0\n"
            "tarVek:   WERK2      1        0           0           0             0             0"
            "       0            1\n"
            "tarVek:   total      4        1           0           1             1             0"
            "       1            1\n"
            "tarVek: stopped at booking 2 of the file: the connection was lost (sqlcode -3114)\n");
}

TEST(RunSummaryTest, DryRunLabelAndEmptyRun) {
  RunSummary summary;
  EXPECT_EQ(writtenTable(summary, "", "would be written"),
            "summary of the run\n"
            "  schema  read  would be written  duplicates  translated  not switched  refused (-1)"
            "  failed  not reached\n"
            "  total      0                 0           0           0             0             0"
            "       0            0\n");
}

TEST(RunSummaryTest, WideCountsWidenTheirColumn) {
  RunSummary summary;
  BookingRecord booking = bookingOf("A", 1);
  for (int i = 0; i < 12345; ++i) summary.record(booking, BookingOutcome::kDuplicate, false);
  std::string table = writtenTable(summary, "", "written");
  EXPECT_NE(table.find("\n  A       12345        0       12345"), std::string::npos) << table;
}

TEST(RunSummaryTest, ManySchemasShareTheLastRow) {
  RunSummary summary;
  for (int i = 0; i < 25; ++i) {
    char schema[21];
    std::snprintf(schema, sizeof schema, "S%02d", i);
    summary.record(bookingOf(schema, i + 1), BookingOutcome::kWritten, false);
  }
  std::string table = writtenTable(summary, "", "written");
  EXPECT_NE(table.find("\n  S18 "), std::string::npos) << table;
  EXPECT_EQ(table.find("\n  S19 "), std::string::npos) << table;
  EXPECT_NE(table.find("\n  6 more schemas     6 "), std::string::npos) << table;
  EXPECT_NE(table.find("\n  total             25 "), std::string::npos) << table;
}

// The summary on standard error of a run in this process, with scripted database answers.
std::string summaryOfScriptedRun(const RunSetting& setting,
                                 const std::vector<ScriptedAnswer>& answers) {
  installScriptedBackend(answers);
  std::FILE* out = std::tmpfile();
  redirectMessages(out);
  std::vector<std::string> args = {"tarVek", setting.settingsPath(), setting.bookingPath(),
                                   setting.recalcPath()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStderr();
  int status = runTarvek(static_cast<int>(argv.size()), argv.data());
  std::string err = testing::internal::GetCapturedStderr();
  redirectMessages(nullptr);
  std::fclose(out);
  removeScriptedBackend();
  EXPECT_EQ(status, -1);
  return err;
}

TEST(RunSummaryTest, StopsThatOnlyAScriptCanCause) {
  const struct {
    ScriptedAnswer answer;
    std::string total;
    std::string stop;
  } kCases[] = {
      {{"tarvekSQL.findExistingBooking", 3, 99, -3114},
       "\ntarVek:   total         5        2           0           0             0             0"
       "       1            2\n",
       "\ntarVek: stopped at booking 3 of the file: the connection was lost at the duplicate check "
       "(sqlcode -3114)\n"},
      {{"SQLHlp.commit", 2, 2, -3113},
       "\ntarVek:   total         5        1           0           0             0             0"
       "       1            3\n",
       "\ntarVek: stopped at booking 2 of the file: the commit failed (sqlcode -3113)\n"},
  };
  for (const auto& row : kCases) {
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines;
    for (int i = 1; i <= 5; ++i) {
      lines.push_back(bookingLine("VELMORANT", "0000000" + std::to_string(i), "01.02.2024", "07:30",
                                  "1", "K01"));
    }
    setting.writeBookings(lines);
    std::string err = summaryOfScriptedRun(setting, {row.answer});
    EXPECT_NE(err.find(row.total), std::string::npos) << row.answer.statementId << "\n" << err;
    EXPECT_NE(err.find(row.stop), std::string::npos) << row.answer.statementId << "\n" << err;
  }
}

}  // namespace
