// BookingRecords for the tests, as the booking file delivers them.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarvekSQL/booking_file.h"

// The texts of a booking; each may hold any byte, NUL included.
struct BookingFields {
  std::string_view schema = {};
  std::string_view pnr = {};
  std::string_view date = {};
  std::string_view time = {};
  std::string_view funcType = {};
  std::string_view funcCode = {};
  std::string_view costCentre = {};
  int32_t seqNo = 1;
};

// Each text in its field, cut to the field's capacity less its NUL, the rest of the field zero.
BookingRecord bookingRecord(const BookingFields& fields);
