/*
 * Holds the dictionary query for the booking table and both directions of its first answer column.
 * parseOracleColumnList turns the column-list text into BookingColumn entries, and
 * oracleColumnList writes shape's columns back in that same form. The two round-trip, except that
 * names come back in upper case.
 */
#include "SQLHlp/oracle_dictionary.h"

#include <cctype>

// ALL_ views show what the session may use; the session's current schema is the one of the last
// schema statement.
const char kOracleBookingTableQuery[] =
    "select (select listagg(c.column_name || ' ' || c.nullable || ' ' || "
    "decode(c.char_used, 'C', c.char_length, 'B', c.data_length, 0) || ' ' || "
    "nvl2(c.default_length, 'D', '-'), ',') "
    "within group (order by c.column_id) from all_tab_columns c "
    "where c.owner = sys_context('USERENV', 'CURRENT_SCHEMA') and c.table_name = 'VKR321BCH'), "
    "(select min(k.name) from ("
    "select o.constraint_name name from all_constraints o "
    "where o.owner = sys_context('USERENV', 'CURRENT_SCHEMA') and o.table_name = 'VKR321BCH' "
    "and o.constraint_type in ('P', 'U') and o.status = 'ENABLED' and not exists ("
    "select 1 from all_cons_columns cc where cc.owner = o.owner "
    "and cc.constraint_name = o.constraint_name "
    "and cc.column_name not in ('BCHPNR', 'BCHVON', 'BCHUHR', 'BCHFKT')) "
    "union all "
    "select i.index_name from all_indexes i "
    "where i.table_owner = sys_context('USERENV', 'CURRENT_SCHEMA') "
    "and i.table_name = 'VKR321BCH' and i.uniqueness = 'UNIQUE' and i.status <> 'UNUSABLE' "
    "and not exists (select 1 from all_ind_columns ic where ic.index_owner = i.owner "
    "and ic.index_name = i.index_name "
    "and ic.column_name not in ('BCHPNR', 'BCHVON', 'BCHUHR', 'BCHFKT'))) k) "
    "from dual";

// Items are split at each comma and read from the right. The last blank must be followed by
// exactly one flag character, the blank before it ends the length, and the nullable flag sits just
// before that blank with a blank ahead of it. For 'BCHPNR N 8 D': defaultAt is 10 and lengthAt is
// 8, giving name 'BCHPNR', nullable 'N', length 8 and default 'D'. An empty text, an empty item or
// an empty length gives false; shape.columns may then hold the items read so far.
bool parseOracleColumnList(std::string_view text, BookingTableShape& shape) {
  shape.columns.clear();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // "NAME N 8 D": the name may hold blanks, so the fields are taken from the right.
    std::size_t defaultAt = item.rfind(' ');
    if (defaultAt == std::string_view::npos || defaultAt + 2 != item.size()) return false;
    std::size_t lengthAt = item.rfind(' ', defaultAt - 1);
    if (lengthAt == std::string_view::npos || lengthAt < 3 || item[lengthAt - 2] != ' ') {
      return false;
    }
    BookingColumn column;
    column.name.assign(item.substr(0, lengthAt - 2));
    char nullable = item[lengthAt - 1];
    char filled = item[defaultAt + 1];
    if (column.name.empty() || (nullable != 'Y' && nullable != 'N') ||
        (filled != 'D' && filled != '-') || lengthAt + 1 == defaultAt) {
      return false;
    }
    column.notNull = nullable == 'N';
    column.hasDefault = filled == 'D';
    for (char digit : item.substr(lengthAt + 1, defaultAt - lengthAt - 1)) {
      if (digit < '0' || digit > '9') return false;
      column.maxLength = column.maxLength * 10 + static_cast<std::size_t>(digit - '0');
    }
    shape.columns.push_back(std::move(column));
  }
  return !shape.columns.empty();
}

// Writes each column as NAME, then ' N ' or ' Y ', the decimal length, and ' D' or ' -', with
// commas between columns. The cast to unsigned char keeps bytes above 127 valid arguments of
// toupper.
std::string oracleColumnList(const BookingTableShape& shape) {
  std::string list;
  for (const BookingColumn& column : shape.columns) {
    if (!list.empty()) list += ',';
    for (char c : column.name)
      list += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    list += column.notNull ? " N " : " Y ";
    list += std::to_string(column.maxLength);
    list += column.hasDefault ? " D" : " -";
  }
  return list;
}
