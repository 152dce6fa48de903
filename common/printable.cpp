#include "common/printable.h"

#include <cstdio>

std::string printableSchema(std::string_view schema) {
  while (!schema.empty() && schema.back() == ' ') schema.remove_suffix(1);
  std::string shown;
  for (char c : schema) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}
