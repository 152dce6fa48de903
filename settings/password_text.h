// Keeping the database password out of every text that the programs print, and out of memory once
// it has been used.
//
// A settings file whose record answers every lookup hands the password to NET8, LOGIN and SCHEMA
// as well (SCHEMA without its last character), and a database may repeat the service or the login
// in its messages; so a text is shown with each occurrence of the password, or of the password
// without its last character, replaced by kPasswordMask. A connect string may carry a password of
// its own, which is masked where the connect string holds it and wherever a text repeats it.
//
// An occurrence is where the password stands as a word of its own, not a piece of a longer run of
// letters and digits: with the password "x", "/lib/x86_64-linux-gnu" stays as it is, and a reader
// of the text learns nothing of the password's letters. A password of fewer than four characters
// is moreover a common word ("a", "to", "the"): it counts only where the text sets it apart by
// something other than a blank (quotes, a slash, a colon, the text's beginning or end), as a
// database quotes a name or a path holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char kPasswordMask[] = "********";

// text with every occurrence (above) of every form that the password takes on its way masked by
// kPasswordMask: the password itself, without its last character (what a SCHEMA value keeps of
// it, when that leaves at least two), and cut to 63 bytes (a PostgreSQL name), each in any mix of
// upper and lower case (a schema name is folded) and with any of its characters written as a %XX
// escape (a URI's). An empty password changes nothing.
std::string withoutPassword(std::string_view text, std::string_view password);

// text with the password parts of every connect string that it holds or quotes masked: the
// password of a URI's user information ("postgresql://user:secret@host"), the value of a
// password or sslpassword parameter of a URI's query ("?password=secret", "&password=secret",
// the name also %XX-escaped) and of a keyword/value connect string ("password=secret",
// "password = 'a secret'", with its backslash escapes). The password parts of service, read as
// one whole connect string, are masked also wherever else text has an occurrence of them, as
// written and decoded (a driver's message about a malformed URI may quote a piece of it).
std::string withoutServicePassword(std::string_view text, std::string_view service);

// Both of the above: a driver's message about a connection, fit to show.
std::string withoutSecrets(std::string_view text, std::string_view password,
                           std::string_view service);

// Whether a settings value would show the password: it is not empty and equals the password or
// the password without its last character.
bool showsPassword(std::string_view value, std::string_view password);
