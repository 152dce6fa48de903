// Keeping the database password out of every text that the programs print, and out of memory once
// it has been used.
//
// A settings file whose record answers every lookup hands the password to NET8, LOGIN and SCHEMA
// as well (SCHEMA without its last character), and a database may repeat the service or the login
// in its messages; so a text is shown only with each occurrence of the password, or of the
// password without its last character, replaced by kPasswordMask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char kPasswordMask[] = "********";

// text with every occurrence of password (and of password without its last character, when that
// leaves at least two) replaced by kPasswordMask. An empty password changes nothing.
std::string withoutPassword(std::string_view text, std::string_view password);

// Whether a settings value would show the password: it is not empty and equals the password or
// the password without its last character.
bool showsPassword(std::string_view value, std::string_view password);
