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

// text with every form that the password takes on its way masked by kPasswordMask: the password
// itself, without its last character (what a SCHEMA value keeps of it, when that leaves at least
// two), and cut to 63 bytes (a PostgreSQL name), each in any mix of upper and lower case (a schema
// name is folded). An empty password changes nothing.
std::string withoutPassword(std::string_view text, std::string_view password);

// The password part of a connection URI ("postgresql://user:secret@host/db" gives "secret");
// empty when service has none.
std::string_view uriPassword(std::string_view service);

// text with the password part of service's URI masked wherever it appears (as written, and with
// its %XX escapes decoded), and the password part of every URI that text quotes. A driver's
// message about a malformed URI may quote the URI or a piece of it.
std::string withoutServicePassword(std::string_view text, std::string_view service);

// Both of the above: a driver's message about a connection, fit to show.
std::string withoutSecrets(std::string_view text, std::string_view password,
                           std::string_view service);

// Whether a settings value would show the password: it is not empty and equals the password or
// the password without its last character.
bool showsPassword(std::string_view value, std::string_view password);
