#include "tarvekSQL/booking_statements.h"

#include <cstring>

#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"

namespace {

constexpr char kTranslateText[] = "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1";
constexpr char kFindText[] =
    "select BchPnr into :b0:b1  from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
    "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)";
constexpr char kInsertText[] =
    "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
    "BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),to_date(:b2,'hh24:mi'),"
    "to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,rtrim(:b6))";

// The host variables of the module.
struct BookingHostVariables {
  char oldCode[4];
  char fetchedCode[4];
  BookingRecord bookingCopy;
  char terminalCopy[256];
  char foundPnr[9];
  int16_t foundPnrIndicator;
};

BookingHostVariables& hostVariables() {
  static BookingHostVariables variables{};
  return variables;
}

// Copies text into a field of `capacity` bytes, cut to capacity - 1 characters.
void copyText(char* field, std::size_t capacity, const char* text) {
  std::size_t length = strnlen(text, capacity - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

template <std::size_t N>
HostVariable input(char (&field)[N]) {
  return HostVariable{HostDirection::In, field, N};
}

template <std::size_t N>
HostVariable output(char (&field)[N], int16_t* indicator = nullptr) {
  return HostVariable{HostDirection::Out, field, N, indicator};
}

int32_t run(StatementKind kind, const char* id, const char* text, HostVariable* variables,
            std::size_t count) {
  SqlStatement statement{kind, id, text, variables, count};
  runStatement(statement, sqlca());
  return sqlca().sqlcode;
}

}  // namespace

int32_t translateFunctionCode(const char* funcCode, char* newCode) {
  BookingHostVariables& host = hostVariables();
  copyText(host.oldCode, sizeof host.oldCode, funcCode);
  HostVariable variables[] = {output(host.fetchedCode), input(host.oldCode)};
  int32_t sqlcode = run(StatementKind::SelectInto, "tarvekSQL.translateFunctionCode",
                        kTranslateText, variables, std::size(variables));
  if (sqlcode == 0) std::memcpy(newCode, host.fetchedCode, sizeof host.fetchedCode);
  return sqlcode;
}

int32_t findExistingBooking(const BookingRecord& booking) {
  BookingHostVariables& host = hostVariables();
  host.bookingCopy = booking;
  BookingRecord& copy = host.bookingCopy;
  HostVariable variables[] = {output(host.foundPnr, &host.foundPnrIndicator), input(copy.pnr),
                              input(copy.date), input(copy.time), input(copy.funcType)};
  return run(StatementKind::SelectInto, "tarvekSQL.findExistingBooking", kFindText, variables,
             std::size(variables));
}

int32_t insertBooking(const BookingRecord& booking, const char* terminalName) {
  BookingHostVariables& host = hostVariables();
  host.bookingCopy = booking;
  copyText(host.terminalCopy, sizeof host.terminalCopy, terminalName);
  BookingRecord& copy = host.bookingCopy;
  HostVariable variables[] = {input(copy.pnr),       input(copy.date),     input(copy.time),
                              input(copy.funcType),  input(copy.funcCode), input(host.terminalCopy),
                              input(copy.costCentre)};
  return run(StatementKind::Insert, "tarvekSQL.insertBooking", kInsertText, variables,
             std::size(variables));
}
