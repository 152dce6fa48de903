// The progress line's estimate and text.
#include "tarvekSQL/progress.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(ProgressTest, SecondsLeftFollowTheMixSeenSoFar) {
  const struct {
    std::size_t bookingCount;
    uint64_t handled;
    double transferSeconds;
    std::optional<double> left;
  } kCases[] = {
      {100, 0, 0.0, std::nullopt},  // nothing to go by yet
      {100, 0, 3.0, std::nullopt},
      {100, 10, 0.15, 1.35},  // ten new bookings at 15 ms each: ninety more take 1.35 s
      {100, 50, 0.15, 0.15},  // ten new ones and forty duplicates: the same mix again
      {100, 100, 1.5, 0.0},   // done
      {100, 120, 1.5, 0.0},   // never negative
      {1000000, 1, 0.015, 14999.985},
  };
  for (const auto& row : kCases) {
    std::optional<double> left = secondsLeft(row.bookingCount, row.handled, row.transferSeconds);
    ASSERT_EQ(left.has_value(), row.left.has_value()) << row.handled << " of " << row.bookingCount;
    if (left) {
      EXPECT_NEAR(*left, *row.left, 1e-9) << row.handled << " of " << row.bookingCount;
    }
  }
}

TEST(ProgressTest, ClockTime) {
  const struct {
    double seconds;
    const char* shown;
  } kCases[] = {{0, "0:00"},       {0.99, "0:00"}, {7.5, "0:07"},        {59.99, "0:59"},
                {60, "1:00"},      {754, "12:34"}, {3599, "59:59"},      {3600, "1:00:00"},
                {3723, "1:02:03"}, {-1, "0:00"},   {360000, "100:00:00"}};
  for (const auto& row : kCases) EXPECT_EQ(clockTime(row.seconds), row.shown) << row.seconds;
}

TEST(ProgressTest, Text) {
  OutcomeCounts counts;
  counts.read = 123456;
  counts[BookingOutcome::kWritten] = 100000;
  counts[BookingOutcome::kDuplicate] = 23000;
  counts[BookingOutcome::kNotSwitched] = 200;
  counts[BookingOutcome::kRefused] = 56;
  counts[BookingOutcome::kFailed] = 200;
  std::string text = progressText(1000000, counts, "written", 1523, 3723);
  EXPECT_EQ(text,
            "123456/1000000, 100000 written, 23000 duplicates, 456 not stored, 25:23 elapsed, "
            "1:02:03 left");
  // A run of ten thousand bookings (two and a half minutes) fits a terminal of 80 columns.
  counts = OutcomeCounts();
  counts.read = 9999;
  counts[BookingOutcome::kWritten] = 9000;
  counts[BookingOutcome::kDuplicate] = 999;
  EXPECT_LE(progressText(10000, counts, "written", 150, 150).size(), 79u);
  EXPECT_EQ(progressText(5, OutcomeCounts(), "would be written", 0.2, std::nullopt),
            "0/5, 0 would be written, 0 duplicates, 0 not stored, 0:00 elapsed");
}

}  // namespace
