/*
 * Maps sqlcodes to Oracle's message texts and sorts them into the classes that callers test:
 * conversion errors, a lost connection, a statement that may have been done, a lookup's answer and
 * a failure that a retry may cure. The text lookup scans a fixed table, and a sqlcode with no
 * entry gets a bare "ORA-nnnnn" built in a per-thread buffer. The predicates build on each other:
 * mayHaveBeenDone extends isConnectionLost with the call time-out, and lookupAnswered falls back
 * to isConversionError for the duplicate check.
 */
#include "SQLHlp/sqlcode.h"

#include <cstdio>

namespace {

struct ErrorText {
  int32_t sqlcode;
  const char* text;
};

// The order of entries does not matter because the lookup returns the first match; a second entry
// for the same sqlcode would never be returned.
constexpr ErrorText kErrorTexts[] = {
    {ora::kUniqueConstraint, "ORA-00001: unique constraint violated"},
    {ora::kInvalidStatement, "ORA-00900: invalid SQL statement"},
    {ora::kInvalidIdentifier, "ORA-00904: invalid identifier"},
    {ora::kInvalidCharacter, "ORA-00911: invalid character"},
    {ora::kInvalidOption, "ORA-00922: missing or invalid option"},
    {ora::kTableMissing, "ORA-00942: table or view does not exist"},
    {ora::kIdentifierTooLong, "ORA-00972: identifier is too long"},
    {ora::kNoStatementParsed, "ORA-01003: no statement parsed"},
    {ora::kNotAllVariablesBound, "ORA-01008: not all variables bound"},
    {ora::kNotNull, "ORA-01400: cannot insert NULL"},
    {ora::kNoRow, "ORA-01403: no data found"},
    {ora::kNullFetched, "ORA-01405: fetched column value is NULL"},
    {ora::kValueTruncated, "ORA-01406: fetched column value was truncated"},
    {ora::kTooManyRows, "ORA-01422: exact fetch returns more than requested number of rows"},
    {ora::kNumericOverflow, "ORA-01426: numeric overflow"},
    {ora::kSchemaMissing, "ORA-01435: user does not exist"},
    {ora::kTextTooLong, "ORA-01489: result of string concatenation is too long"},
    {ora::kInvalidNumber, "ORA-01722: invalid number"},
    {ora::kMissingQuote, "ORA-01740: missing double quote in identifier"},
    {ora::kEmptyIdentifier, "ORA-01741: illegal zero-length identifier"},
    {ora::kDateFormatUnknown, "ORA-01821: date format not recognized"},
    {ora::kInputTooLong,
     "ORA-01830: date format picture ends before converting entire input string"},
    {ora::kDayInvalidForMonth, "ORA-01839: date not valid for month specified"},
    {ora::kInputTooShort, "ORA-01840: input value not long enough for date format"},
    {ora::kYearOutOfRange, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0"},
    {ora::kInvalidMonth, "ORA-01843: not a valid month"},
    {ora::kDayOutOfRange, "ORA-01847: day of month must be between 1 and last day of month"},
    {ora::kHourOutOfRange, "ORA-01850: hour must be between 0 and 23"},
    {ora::kMinuteOutOfRange, "ORA-01851: minutes must be between 0 and 59"},
    {ora::kNonNumeric, "ORA-01858: a non-numeric character was found where a numeric was expected"},
    {ora::kLiteralMismatch, "ORA-01861: literal does not match format string"},
    {ora::kNotConnected, "ORA-03114: not connected to ORACLE"},
    {ora::kOutOfMemory, "ORA-04030: out of process memory"},
    {ora::kServiceUnresolved, "ORA-12154: TNS:could not resolve the connect identifier specified"},
    {ora::kBackendFailure, "ORA-20000: the database failed"},
    {ora::kResourceBusy, "ORA-00054: resource busy"},
    {ora::kDeadlock, "ORA-00060: deadlock detected while waiting for resource"},
    {ora::kCancelled, "ORA-01013: user requested cancel of current operation"},
    {ora::kInvalidLogin, "ORA-01017: invalid username/password; logon denied"},
    {ora::kEnvironmentFailed, "ORA-01019: unable to allocate memory in the user side"},
    {ora::kNoPrivilege, "ORA-01031: insufficient privileges"},
    {ora::kStartingOrStopping, "ORA-01033: ORACLE initialization or shutdown in progress"},
    {ora::kCheckViolated, "ORA-02290: check constraint violated"},
    {ora::kParentKeyMissing, "ORA-02291: integrity constraint violated - parent key not found"},
    {ora::kEndOfChannel, "ORA-03113: end-of-file on communication channel"},
    {ora::kConnectionLostInCall, "ORA-03135: connection lost contact"},
    {ora::kCallTimedOut, "ORA-03156: OCI call timed out"},
    {ora::kConnectTimeout, "ORA-12170: TNS:Connect timeout occurred"},
    {ora::kNoFreeHandler, "ORA-12516: TNS:listener could not find available handler"},
    {ora::kNoListener, "ORA-12541: TNS:no listener"},
    {ora::kHostUnreachable, "ORA-12543: TNS:destination host unreachable"},
    {ora::kCharacterSetMismatch, "ORA-12704: character set mismatch"},
    {ora::kValueTooLarge, "ORA-12899: value too large for column"},
    {ora::kClientMissing, "ORA-20001: no Oracle client library could be loaded"},
};

}  // namespace

// For example, -1858 is found in the table, -9999 has no entry and gives "ORA-09999", and an
// unknown positive code such as 123 gives "ORA-00123".
const char* oracleErrorText(int32_t sqlcode) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.sqlcode == sqlcode) return entry.text;
  }
  // Each thread has its own buffer, so the pointer stays valid after return until the next unknown
  // code on the same thread overwrites it.
  static thread_local char unknown[24];
  std::snprintf(unknown, sizeof unknown, "ORA-%05d", sqlcode < 0 ? -sqlcode : sqlcode);
  return unknown;
}

// The character set mismatch counts here alongside the number and date errors.
bool isConversionError(int32_t sqlcode) {
  switch (sqlcode) {
    case ora::kInvalidNumber:
    case ora::kNumericOverflow:
    case ora::kDateFormatUnknown:
    case ora::kInputTooLong:
    case ora::kDayInvalidForMonth:
    case ora::kInputTooShort:
    case ora::kYearOutOfRange:
    case ora::kInvalidMonth:
    case ora::kDayOutOfRange:
    case ora::kHourOutOfRange:
    case ora::kMinuteOutOfRange:
    case ora::kNonNumeric:
    case ora::kLiteralMismatch:
    case ora::kCharacterSetMismatch:
      return true;
    default:
      return false;
  }
}

// The call time-out (-3156) is not a lost connection here; mayHaveBeenDone adds it.
bool isConnectionLost(int32_t sqlcode) {
  return sqlcode == ora::kEndOfChannel || sqlcode == ora::kNotConnected ||
         sqlcode == ora::kConnectionLostInCall;
}

// The cancel (-1013) is not included, so a statement stopped by the server's limit counts as not
// done.
bool mayHaveBeenDone(int32_t sqlcode) {
  return isConnectionLost(sqlcode) || sqlcode == ora::kCallTimedOut;
}

// 0, 1403 and -1422 answer both lookups. Beyond those the lookups differ: -942 answers a
// translation but not a duplicate check, where it is no conversion error, and -1722 answers a
// duplicate check but not a translation.
bool lookupAnswered(Lookup lookup, int32_t sqlcode) {
  switch (sqlcode) {
    case ora::kSuccess:
    case ora::kNoRow:
    case ora::kTooManyRows:
      return true;
    default:
      break;
  }
  if (lookup == Lookup::kTranslation) {
    return sqlcode == ora::kTableMissing || sqlcode == ora::kNullFetched ||
           sqlcode == ora::kValueTruncated;
  }
  return isConversionError(sqlcode);
}

// Covers the connection and time-out codes, a cancel, a lock, a deadlock, a server starting or
// stopping and the listener and host failures. Memory (-4030), a backend failure (-20000) and
// every login or data error return false.
bool retryMayCure(int32_t sqlcode) {
  switch (sqlcode) {
    case ora::kEndOfChannel:
    case ora::kNotConnected:
    case ora::kConnectionLostInCall:
    case ora::kCallTimedOut:
    case ora::kCancelled:
    case ora::kResourceBusy:
    case ora::kDeadlock:
    case ora::kStartingOrStopping:
    case ora::kConnectTimeout:
    case ora::kNoFreeHandler:
    case ora::kNoListener:
    case ora::kHostUnreachable:
      return true;
    default:
      return false;
  }
}
