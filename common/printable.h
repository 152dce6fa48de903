// Texts from the booking file or the database as a diagnostic or the summary shows them.
#pragma once

#include <string>
#include <string_view>

// A schema text as the summary shows it: trailing blanks dropped, and every byte outside printable
// ASCII written as \xNN, so that no control character reaches a log.
std::string printableSchema(std::string_view schema);
