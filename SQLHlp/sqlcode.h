// Every sqlcode that the system gives or tests, by name, with Oracle's text.
//
// A sqlcode is the outcome of one statement (SQLHlp/database_session.h): 0 success, 1403 no row,
// and a negative Oracle error number for a failure. Code that gives or tests a sqlcode uses these
// names, never the bare number; a backend that reports a number with no name here adds it here.
#pragma once

#include <cstdint>

namespace ora {
constexpr int32_t kSuccess = 0;
constexpr int32_t kNoRow = 1403;                   // ORA-01403, reported as +1403
constexpr int32_t kUniqueConstraint = -1;          // ORA-00001
constexpr int32_t kResourceBusy = -54;             // ORA-00054
constexpr int32_t kDeadlock = -60;                 // ORA-00060
constexpr int32_t kInvalidStatement = -900;        // ORA-00900
constexpr int32_t kInvalidIdentifier = -904;       // ORA-00904
constexpr int32_t kInvalidCharacter = -911;        // ORA-00911
constexpr int32_t kInvalidOption = -922;           // ORA-00922
constexpr int32_t kTableMissing = -942;            // ORA-00942
constexpr int32_t kIdentifierTooLong = -972;       // ORA-00972
constexpr int32_t kNoStatementParsed = -1003;      // ORA-01003
constexpr int32_t kNotAllVariablesBound = -1008;   // ORA-01008
constexpr int32_t kCancelled = -1013;              // ORA-01013
constexpr int32_t kInvalidLogin = -1017;           // ORA-01017
constexpr int32_t kEnvironmentFailed = -1019;      // ORA-01019
constexpr int32_t kNoPrivilege = -1031;            // ORA-01031
constexpr int32_t kStartingOrStopping = -1033;     // ORA-01033
constexpr int32_t kNotNull = -1400;                // ORA-01400
constexpr int32_t kNullFetched = -1405;            // ORA-01405
constexpr int32_t kValueTruncated = -1406;         // ORA-01406
constexpr int32_t kTooManyRows = -1422;            // ORA-01422
constexpr int32_t kNumericOverflow = -1426;        // ORA-01426
constexpr int32_t kSchemaMissing = -1435;          // ORA-01435
constexpr int32_t kTextTooLong = -1489;            // ORA-01489
constexpr int32_t kInvalidNumber = -1722;          // ORA-01722
constexpr int32_t kMissingQuote = -1740;           // ORA-01740
constexpr int32_t kEmptyIdentifier = -1741;        // ORA-01741
constexpr int32_t kDateFormatUnknown = -1821;      // ORA-01821
constexpr int32_t kInputTooLong = -1830;           // ORA-01830
constexpr int32_t kDayInvalidForMonth = -1839;     // ORA-01839
constexpr int32_t kInputTooShort = -1840;          // ORA-01840
constexpr int32_t kYearOutOfRange = -1841;         // ORA-01841
constexpr int32_t kInvalidMonth = -1843;           // ORA-01843
constexpr int32_t kDayOutOfRange = -1847;          // ORA-01847
constexpr int32_t kHourOutOfRange = -1850;         // ORA-01850
constexpr int32_t kMinuteOutOfRange = -1851;       // ORA-01851
constexpr int32_t kNonNumeric = -1858;             // ORA-01858
constexpr int32_t kLiteralMismatch = -1861;        // ORA-01861
constexpr int32_t kCheckViolated = -2290;          // ORA-02290
constexpr int32_t kParentKeyMissing = -2291;       // ORA-02291
constexpr int32_t kEndOfChannel = -3113;           // ORA-03113: the connection was lost
constexpr int32_t kNotConnected = -3114;           // ORA-03114
constexpr int32_t kConnectionLostInCall = -3135;   // ORA-03135: the connection was lost
constexpr int32_t kCallTimedOut = -3156;           // ORA-03156: no answer within the time limit
constexpr int32_t kOutOfMemory = -4030;            // ORA-04030
constexpr int32_t kServiceUnresolved = -12154;     // ORA-12154
constexpr int32_t kConnectTimeout = -12170;        // ORA-12170
constexpr int32_t kNoFreeHandler = -12516;         // ORA-12516
constexpr int32_t kNoListener = -12541;            // ORA-12541
constexpr int32_t kHostUnreachable = -12543;       // ORA-12543
constexpr int32_t kCharacterSetMismatch = -12704;  // ORA-12704
constexpr int32_t kValueTooLarge = -12899;         // ORA-12899
// Not Oracle numbers; ORA-20000 is the first number of the range that Oracle leaves to
// applications.
// Any failure of an emulating backend's database that has no Oracle counterpart (I/O error, disk
// full, a lock held past the busy timeout, a damaged file), and any exception inside a backend
// other than an allocation failure. The message names the backend.
constexpr int32_t kBackendFailure = -20000;
// The Oracle backend could load no client library.
constexpr int32_t kClientMissing = -20001;
}  // namespace ora

// The time limit and a lock, as every backend reports them: a statement past the time limit is
// -1013 on PostgreSQL (its statement_timeout) and -3156 on Oracle (the client's call timeout), and
// -3156 on PostgreSQL too when the server did not answer at all; a lock waited for past the time
// limit is -54 on every backend (SQLite's busy timeout, PostgreSQL's lock_timeout, Oracle's own),
// and a deadlock -60.

// The lookups that the transfer makes for a booking before its insert.
enum class Lookup { kTranslation, kDuplicateCheck };

// Whether a lookup's sqlcode is the database's answer about the data, so that the walk goes on:
// 0 (a row), 1403 (no row) and -1422 (more than one row); for the translation also a translation
// table that the schema does not have (-942) and a new code that is NULL or too long (-1405,
// -1406); for the duplicate check a key that the database cannot convert (a number or a date
// error), which the insert then meets too. Every other sqlcode is no answer: a lost connection, the
// time limit, a cancelled call, a lock, a deadlock, memory, a missing right, a damaged database or
// anything else. The booking cannot be handled then, and the run stops at it.
bool lookupAnswered(Lookup lookup, int32_t sqlcode);

// Whether sqlcode is a conversion error of a number or a date (to_number, to_date).
bool isConversionError(int32_t sqlcode);

// Whether sqlcode says that the connection to the database is lost.
bool isConnectionLost(int32_t sqlcode);

// Whether a statement that failed with sqlcode may still have been done: no answer came (a lost
// connection, the client's own time limit), so an insert sent with its commit may be stored.
bool mayHaveBeenDone(int32_t sqlcode);

// Whether the same statement or connection may succeed later without anyone changing anything:
// the database unreachable or starting (a listener, a host, a connect time-out, a server starting
// or stopping, no free server process), the connection lost, no answer within the time limit, a
// lock or a deadlock. False for 0 and for everything that needs a person: the login, the service,
// the client library, the data, the rights, a damaged or full database.
bool retryMayCure(int32_t sqlcode);

// "ORA-01858: a non-numeric character was found where a numeric was expected" for -1858: Oracle's
// text for sqlcode, or "ORA-nnnnn" alone for a number without a text here.
const char* oracleErrorText(int32_t sqlcode);
