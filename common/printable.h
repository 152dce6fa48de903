// Texts from the booking file or the database as a diagnostic or the summary shows them, and a
// diagnostic's text made from a printf format.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/platform.h"

// A schema text as the summary shows it: trailing blanks dropped, and every byte outside printable
// ASCII written as \xNN, so that no control character reaches a log.
std::string printableSchema(std::string_view schema);

// The text that format and its arguments make, as printf would write it, whole.
std::string formatted(const char* format, ...) PLATFORM_PRINTF_FORMAT(1, 2);
std::string formattedList(const char* format, va_list arguments);
