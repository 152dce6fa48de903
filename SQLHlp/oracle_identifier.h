// Oracle's reading of the schema statement "ALTER SESSION SET CURRENT_SCHEMA=<schema>", for every
// backend that does not speak Oracle's SQL. The schema text comes from the booking file: it is
// read as exactly one identifier, or refused with Oracle's code, so that no other statement can
// ever be smuggled in with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest identifier in bytes, as Oracle allows.
constexpr std::size_t kMaxIdentifierBytes = 128;

// Reads text as Oracle reads the one identifier that follows "ALTER SESSION SET CURRENT_SCHEMA="
// and gives the schema's name in Oracle's normal form. White space (blank, tab, CR, LF) before and
// after the identifier is skipped. An unquoted identifier is an ASCII letter followed by ASCII
// letters, digits, '_', '$' and '#', and is upper-cased ("werk1" is WERK1); a double-quoted one is
// taken as written, without its quotes ("\"werk1\"" is werk1). Returns 0 and sets *name, or a
// negative sqlcode and leaves *name alone:
//   -922  nothing but white space, or anything after the identifier ("A B", "\"A\"B")
//   -911  a character that cannot begin or continue an unquoted identifier ("../x", "a/b",
//         "A;DROP TABLE x", "1A")
//   -972  more than 128 bytes
//   -1740 an opening quote without its closing one, -1741 the empty quoted name ""
// A backend may refuse more names of its own (the SQLite backend: names that cannot be file names,
// with -1435).
int32_t parseSchemaIdentifier(std::string_view text, std::string* name);

// Reads the text of a dynamic statement as the schema statement: -900 when it does not begin with
// "ALTER SESSION SET CURRENT_SCHEMA=" (the only dynamic statement that the system issues), else
// parseSchemaIdentifier() of the rest.
int32_t parseSchemaStatement(std::string_view statementText, std::string* name);
