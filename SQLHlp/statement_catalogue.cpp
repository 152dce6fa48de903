/*
 * Holds the fixed table of every statement that the system issues, with its Oracle text and its
 * host variables, and answers questions about it. catalogueEntry indexes the table by CatalogueId,
 * findCatalogueEntry matches a call to its entry by kind and text, and checkHostVariables checks
 * the call's variables against the entry's slots before it runs. clientStatement and insertColumns
 * read their results out of the entries' texts with a small scanner that skips quoted literals,
 * and each builds its result once on first use. Both indexed lookups depend on kCatalogue listing
 * its entries in exactly the order of CatalogueId.
 */
#include "SQLHlp/statement_catalogue.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "SQLHlp/sqlcode.h"

namespace {

constexpr HostDirection kIn = HostDirection::In;
constexpr HostDirection kOut = HostDirection::Out;

// Capacity 0 means any capacity; the connect fields have no fixed buffer of their own.
constexpr HostSlot kConnectSlots[] = {{"login", kIn, HostMeaning::kConnectField, 0},
                                      {"password", kIn, HostMeaning::kConnectField, 0},
                                      {"service", kIn, HostMeaning::kConnectField, 0}};
constexpr HostSlot kSchemaStatementSlots[] = {{"schemaText", kIn, HostMeaning::kStatementText, 0}};
// The output comes first because the slots follow placeholder order: :b0 is the fetched code and
// :b1 the old one.
constexpr HostSlot kTranslateSlots[] = {{"fetchedCode", kOut, HostMeaning::kOutput, 4},
                                        {"oldCode", kIn, HostMeaning::kText, 4}};
// Five slots for six placeholders: ":b0:b1" is the output and its indicator, and together they
// fill one slot.
constexpr HostSlot kFindSlots[] = {{"foundPnr", kOut, HostMeaning::kOutputWithIndicator, 9},
                                   {"pnr", kIn, HostMeaning::kTrimmedText, 9},
                                   {"date", kIn, HostMeaning::kDayMonthYear, 11},
                                   {"time", kIn, HostMeaning::kHourMinute, 6},
                                   {"funcType", kIn, HostMeaning::kNumber, 6}};
// Seven inputs, one for each of :b0 to :b6 in the insert text; the literal values (null, 1,
// systimestamp, 'QUOVARN') take no slot.
constexpr HostSlot kInsertSlots[] = {{"pnr", kIn, HostMeaning::kTrimmedText, 9},
                                     {"date", kIn, HostMeaning::kDayMonthYear, 11},
                                     {"time", kIn, HostMeaning::kHourMinute, 6},
                                     {"funcType", kIn, HostMeaning::kNumber, 6},
                                     {"funcCode", kIn, HostMeaning::kTrimmedText, 4},
                                     {"terminalCopy", kIn, HostMeaning::kText, 256},
                                     {"costCentre", kIn, HostMeaning::kTrimmedText, 31}};

// In the order of CatalogueId.
const CatalogueEntry kCatalogue[] = {
    {CatalogueId::kConnect, StatementKind::Connect, "SQLHlp.connect", nullptr, kConnectSlots,
     std::size(kConnectSlots)},
    {CatalogueId::kSchemaStatement, StatementKind::Prepare, "SQLHlp.schemaStatement", nullptr,
     kSchemaStatementSlots, std::size(kSchemaStatementSlots)},
    {CatalogueId::kCommit, StatementKind::Commit, "SQLHlp.commit", nullptr, nullptr, 0},
    {CatalogueId::kTranslateFunctionCode, StatementKind::SelectInto,
     "tarvekSQL.translateFunctionCode",
     "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1", kTranslateSlots,
     std::size(kTranslateSlots)},
    {CatalogueId::kFindExistingBooking, StatementKind::SelectInto, "tarvekSQL.findExistingBooking",
     "select BchPnr into :b0:b1  from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
     "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)",
     kFindSlots, std::size(kFindSlots)},
    {CatalogueId::kInsertBooking, StatementKind::Insert, "tarvekSQL.insertBooking",
     "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
     "BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),to_date(:b2,'hh24:mi'),"
     "to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,rtrim(:b6))",
     kInsertSlots, std::size(kInsertSlots)},
};

}  // namespace

// Uses the enumerator's value directly as the index, so kCatalogue must stay in CatalogueId order:
// for example, kCommit (value 2) must be the third entry.
const CatalogueEntry& catalogueEntry(CatalogueId which) {
  return kCatalogue[static_cast<std::size_t>(which)];
}

// A call without text, such as CONNECT or COMMIT, never gets an entry; session statements are told
// apart by their kind.
const CatalogueEntry* findCatalogueEntry(const SqlStatement& statement) {
  if (statement.text == nullptr) return nullptr;
  // The statement modules pass the catalogue's own text: the pointer says it at once.
  for (const CatalogueEntry& entry : kCatalogue) {
    // The kind has to match as well as the text, so the same text issued under another kind finds
    // no entry.
    if (entry.text == statement.text && entry.kind == statement.kind) return &entry;
  }
  // The second pass covers a caller that built its own copy of the text. The copy must match byte
  // for byte, so even one blank less misses. Entries without text are skipped so that strcmp never
  // sees a null pointer.
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.text != nullptr && entry.kind == statement.kind &&
        std::strcmp(entry.text, statement.text) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Checks only the count, the direction, a non-null buffer and a nonzero capacity for each slot.
// The slot's capacity and the indicator are not compared, so a call with a smaller buffer still
// passes.
int32_t checkHostVariables(const CatalogueEntry& entry, const SqlStatement& statement) {
  if (statement.variableCount != entry.variableCount) return ora::kNotAllVariablesBound;
  if (entry.variableCount > 0 && statement.variables == nullptr) return ora::kNotAllVariablesBound;
  for (std::size_t i = 0; i < entry.variableCount; ++i) {
    const HostSlot& slot = entry.variables[i];
    const HostVariable& variable = statement.variables[i];
    if (variable.direction != slot.direction || variable.text == nullptr ||
        variable.capacity == 0) {
      return ora::kNotAllVariablesBound;
    }
  }
  return 0;
}

namespace {

// The cast to unsigned char keeps bytes of 0x80 and above from reaching isalnum as negative
// values.
bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The position of the keyword word (lower case) in text at or after from, as a word of its own
// outside quoted literals, or npos.
std::size_t findKeyword(std::string_view text, std::string_view word, std::size_t from) {
  // Each apostrophe flips the flag. A doubled '' inside a literal flips it twice and so leaves it
  // as it was.
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    // Scanning starts at 0 rather than at from, so that the quote state is already correct when
    // the scan reaches from.
    if (quoted || i < from || i + word.size() > text.size()) continue;
    // Excludes a match inside a longer name, and also one right after ':', so that a placeholder
    // such as ":from" is not taken for the keyword.
    if (i > 0 && (isNameCharacter(text[i - 1]) || text[i - 1] == ':')) continue;
    if (i + word.size() < text.size() && isNameCharacter(text[i + word.size()])) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      // Only the text is lowered; the word must already be lower case, or it never matches.
      same = std::tolower(static_cast<unsigned char>(text[i + k])) == word[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

ClientStatement deriveClientStatement(const CatalogueEntry& entry) {
  ClientStatement form;
  std::string_view text = entry.text;
  // Only a single-row query has an INTO list, so an insert skips both searches and keeps its text
  // whole.
  std::size_t into = entry.kind == StatementKind::SelectInto ? findKeyword(text, "into", 0)
                                                             : std::string_view::npos;
  std::size_t from =
      into != std::string_view::npos ? findKeyword(text, "from", into) : std::string_view::npos;
  if (from != std::string_view::npos) {
    // "select FcdNew into :b0  from ...": the text before "into" keeps its blank, and "from"
    // follows it directly.
    std::string_view list = text.substr(into + 4, from - into - 4);
    form.outputCount = 1;
    for (char c : list) form.outputCount += c == ',' ? 1 : 0;
    // The text up to "into" keeps its trailing blank, and "from ..." is appended right after it,
    // which gives "select FcdNew from ...".
    form.text.assign(text.substr(0, into));
    form.text.append(text.substr(from));
  } else {
    form.text.assign(text);
  }
  // Every placeholder left in the text after the INTO list is removed is an input, so all of them
  // become the input names.
  form.inputNames = placeholdersOf(form.text);
  return form;
}

}  // namespace

std::vector<std::string> placeholdersOf(std::string_view text) {
  std::vector<std::string> names;
  bool quoted = false;
  // Uses the same quote rule as findKeyword, so "to_char(d,'hh24:mi')" yields no ":mi".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (quoted || text[i] != ':') continue;
    std::size_t end = i + 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    // A ':' with no name character after it (": b1") yields nothing.
    if (end > i + 1) names.emplace_back(text.substr(i, end - i));
    // The loop's ++i then lands on end itself. For ":b0:b1" that is the second ':', so the
    // indicator :b1 is found too.
    i = end - 1;
  }
  return names;
}

const ClientStatement& clientStatement(const CatalogueEntry& entry) {
  // The function-local static is built once, on the first call. It is allocated and never deleted,
  // so the returned references stay valid for the program's whole life.
  static const auto* forms = [] {
    auto* all = new std::array<ClientStatement, std::size(kCatalogue)>();
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
      // Entries without text keep a default form: empty text, no inputs and outputCount 0.
      if (kCatalogue[i].text != nullptr) (*all)[i] = deriveClientStatement(kCatalogue[i]);
    }
    return all;
  }();
  // Indexed by entry.which, so this relies on the same CatalogueId order as catalogueEntry.
  return (*forms)[static_cast<std::size_t>(entry.which)];
}

SqlStatement catalogueStatement(CatalogueId which, HostVariable* variables,
                                std::size_t variableCount) {
  const CatalogueEntry& entry = catalogueEntry(which);
  // Passes the catalogue's own text pointer, so findCatalogueEntry matches the call in its first,
  // pointer-only pass.
  return SqlStatement{entry.kind, entry.id, entry.text, variables, variableCount};
}

namespace {

// Trims only the blank character ' ', so the insert's "null " becomes "null".
std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The parts of a list between '(' at open and its ')', split at the commas outside parentheses
// and quoted literals.
std::vector<std::string_view> listParts(std::string_view text, std::size_t open) {
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = open + 1;
  // start marks where the current part begins; each comma at depth 0, and the closing ')', ends a
  // part.
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    // The post-decrement tests the depth before lowering it. A ')' at depth 0 closes the list,
    // while one at depth 1 (the ')' of "rtrim(:b0)") only lowers the depth back to 0. A comma
    // inside "to_date(:b1,'dd.mm.yyyy')" is at depth 1 and so does not split.
    if ((c == ',' && depth == 0) || (c == ')' && depth-- == 0)) {
      parts.push_back(trimmedBlanks(text.substr(start, i - start)));
      start = i + 1;
      if (c == ')') break;
    }
  }
  return parts;
}

std::vector<InsertColumn> readInsertColumns() {
  const std::string_view text = catalogueEntry(CatalogueId::kInsertBooking).text;
  const std::size_t values = findKeyword(text, "values", 0);
  // The first '(' of the text opens the column list, and the first '(' after "values" opens the
  // value list.
  const std::vector<std::string_view> names = listParts(text, text.find('('));
  const std::vector<std::string_view> expressions = listParts(text, text.find('(', values));
  std::vector<InsertColumn> columns;
  // Columns and values are paired by position, and only up to the shorter of the two lists.
  for (std::size_t i = 0; i < names.size() && i < expressions.size(); ++i) {
    InsertColumn column{std::string(names[i]), -1, std::string(expressions[i])};
    const std::vector<std::string> placeholders = placeholdersOf(column.expression);
    // Skips ":b" and reads the number: "to_date(:b1,'dd.mm.yyyy')" gives 1. A value without a
    // placeholder, such as 'QUOVARN', keeps -1.
    if (!placeholders.empty()) column.hostIndex = std::atoi(placeholders.front().c_str() + 2);
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace

const std::vector<InsertColumn>& insertColumns() {
  // Read from the text once, on first use; later calls return the same vector.
  static const std::vector<InsertColumn> columns = readInsertColumns();
  return columns;
}
