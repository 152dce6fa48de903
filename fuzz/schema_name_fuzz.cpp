// Any text as the schema of the schema statement: the identifier parser never fails on it, a name
// it gives reads as itself again when written as a quoted identifier, and a name that the embedded
// backend takes can name a file in its directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/sqlite_schema.h"
#include "SQLHlp/statement_catalogue.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "schema name fuzz: %s\n", what);
    std::abort();
  }
}

bool isKnownRefusal(int32_t sqlcode) {
  return sqlcode == ora::kInvalidOption || sqlcode == ora::kInvalidCharacter ||
         sqlcode == ora::kIdentifierTooLong || sqlcode == ora::kMissingQuote ||
         sqlcode == ora::kEmptyIdentifier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string identifier = "unchanged";
  int32_t sqlcode = parseSchemaIdentifier(text, &identifier);
  std::string fromStatement = "unchanged";
  std::string statement = kSchemaStatementPrefix + std::string(text);
  require(parseSchemaStatement(statement, &fromStatement) == sqlcode, "the statement's sqlcode");
  require(fromStatement == identifier, "the statement reads its schema as the identifier alone");
  std::string fileName = "unchanged";
  int32_t fileSqlcode = parseSchemaName(text, &fileName);

  if (sqlcode != 0) {
    require(isKnownRefusal(sqlcode), "a known sqlcode");
    require(identifier == "unchanged", "a failure leaves the name alone");
    require(fileSqlcode == sqlcode && fileName == "unchanged", "the backend refuses it alike");
    return 0;
  }
  require(!identifier.empty() && identifier.size() <= kMaxIdentifierBytes, "name length");
  require(identifier.find('"') == std::string::npos, "no quote in a name");
  std::string again;
  require(parseSchemaIdentifier("\"" + identifier + "\"", &again) == 0 && again == identifier,
          "the name quoted reads as itself");

  if (fileSqlcode != 0) {
    require(fileSqlcode == ora::kSchemaMissing && fileName == "unchanged",
            "only a name that cannot be a file is refused");
    require(!isSchemaFileName(identifier), "refused for its file name alone");
    return 0;
  }
  require(fileName == identifier, "the backend takes the identifier's name");
  require(fileName != "." && fileName != "..", "not a directory entry");
  require(fileName.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
          "no path separator or NUL");
  return 0;
}
