/*
 * Makes texts fit for diagnostics: printableSchema copies printable ASCII and escapes other bytes,
 * and formatted passes its arguments on to formattedList, which measures the printf output before
 * writing it.
 */
#include "common/printable.h"

#include <cstdio>
#include <vector>

std::string printableSchema(std::string_view schema) {
  while (!schema.empty() && schema.back() == ' ') schema.remove_suffix(1);
  std::string shown;
  for (char c : schema) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      // Four characters and the terminator: byte 0x1B becomes \x1B.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string formattedList(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  // Measuring uses up arguments, so the copy named again serves the writing pass.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return text.data();
}

std::string formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formattedList(format, arguments);
  va_end(arguments);
  return text;
}
