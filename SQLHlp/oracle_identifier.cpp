#include "SQLHlp/oracle_identifier.h"

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/statement_catalogue.h"

namespace {

// White space between the words of a statement: blank, tab, carriage return, line feed.
bool isSqlWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentifierCharacter(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// 0 when nothing but white space follows position pos of text, else -922.
int32_t checkNothingFollows(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isSqlWhiteSpace(text[pos])) ++pos;
  return pos == text.size() ? 0 : ora::kInvalidOption;
}

}  // namespace

int32_t parseSchemaIdentifier(std::string_view text, std::string* name) {
  std::size_t pos = 0;
  while (pos < text.size() && isSqlWhiteSpace(text[pos])) ++pos;
  if (pos == text.size()) return ora::kInvalidOption;
  if (text[pos] == '"') {
    std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) return ora::kMissingQuote;
    std::string_view quoted = text.substr(pos + 1, close - pos - 1);
    if (quoted.empty()) return ora::kEmptyIdentifier;
    if (quoted.size() > kMaxIdentifierBytes) return ora::kIdentifierTooLong;
    if (int32_t error = checkNothingFollows(text, close + 1); error != 0) return error;
    name->assign(quoted);
    return 0;
  }
  if (!isAsciiLetter(text[pos])) return ora::kInvalidCharacter;
  std::size_t start = pos;
  while (pos < text.size() && isIdentifierCharacter(text[pos])) ++pos;
  if (pos < text.size() && !isSqlWhiteSpace(text[pos])) return ora::kInvalidCharacter;
  if (pos - start > kMaxIdentifierBytes) return ora::kIdentifierTooLong;
  if (int32_t error = checkNothingFollows(text, pos); error != 0) return error;
  std::string upper(text.substr(start, pos - start));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  *name = std::move(upper);
  return 0;
}

int32_t parseSchemaStatement(std::string_view statementText, std::string* name) {
  if (statementText.substr(0, kSchemaStatementPrefixLength) != kSchemaStatementPrefix) {
    return ora::kInvalidStatement;
  }
  return parseSchemaIdentifier(statementText.substr(kSchemaStatementPrefixLength), name);
}
