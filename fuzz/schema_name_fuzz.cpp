// Any text as a schema identifier: the parser never fails on it, and a name it gives is one that
// can name a file in the directory and that it gives again when written as a quoted identifier.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/sqlite_schema.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "schema name fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string name = "unchanged";
  int32_t sqlcode = parseSchemaName(text, &name);
  if (sqlcode != 0) {
    require(sqlcode == ora::kInvalidOption || sqlcode == ora::kInvalidCharacter ||
                sqlcode == ora::kIdentifierTooLong || sqlcode == ora::kMissingQuote ||
                sqlcode == ora::kEmptyIdentifier || sqlcode == ora::kSchemaMissing,
            "a known sqlcode");
    require(name == "unchanged", "a failure leaves the name alone");
    return 0;
  }
  require(!name.empty() && name.size() <= kMaxSchemaNameBytes, "name length");
  require(name != "." && name != "..", "not a directory entry");
  require(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
          "no path separator or NUL");
  require(name.find('"') == std::string::npos, "no quote");

  std::string again;
  require(parseSchemaName("\"" + name + "\"", &again) == 0 && again == name,
          "the name quoted reads as itself");
  return 0;
}
