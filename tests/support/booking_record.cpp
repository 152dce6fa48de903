#include "tests/support/booking_record.h"

#include <algorithm>
#include <cstring>

namespace {

template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
  // An empty view may carry no pointer at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

BookingRecord bookingRecord(const BookingFields& fields) {
  BookingRecord record;
  std::memset(&record, 0, sizeof record);
  put(record.schema, fields.schema);
  put(record.pnr, fields.pnr);
  put(record.date, fields.date);
  put(record.time, fields.time);
  put(record.funcType, fields.funcType);
  put(record.funcCode, fields.funcCode);
  put(record.costCentre, fields.costCentre);
  record.seqNo = fields.seqNo;
  return record;
}
