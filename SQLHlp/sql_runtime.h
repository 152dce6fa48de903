// The database runtime: the one call through which every embedded SQL statement of the system runs,
// on the one session that CONNECT opens.
//
// The session statements (SQLHlp/session_statements.h) and the booking statements
// (tarvekSQL/booking_statements.h) describe each statement as a SqlStatement built from the
// statement catalogue (SQLHlp/statement_catalogue.h) and hand it to runStatement() together with
// the one communications area of the process. They never learn which database is behind it: the
// backend is chosen when CONNECT runs, by the form of the service, from the registry of backends
// (SQLHlp/backend_registry.h); a service that no backend of the build takes is refused with
// -12154.
//
// The types that a statement is made of, the interface of a backend and the contract that every
// backend keeps are in SQLHlp/database_session.h, which this header includes: a caller of
// runStatement() needs nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "SQLHlp/database_session.h"
#include "platform/platform.h"

// The text of a host variable: its bytes up to the NUL, never beyond its capacity.
std::string_view hostText(const HostVariable& variable);

// Runs one statement and leaves its outcome in area. Never throws.
void runStatement(const SqlStatement& statement, SqlCommArea& area) noexcept;

// Runs statements[0, count) as runStatement runs each, in order, with the outcome of each in its
// own area: one round trip for all on a backend that sends them together (PostgreSQL), one call
// each on the others (DatabaseSession::runTogether). The statement at position gate opens the
// way for those after it: when it fails, they are not used, and their areas hold its outcome (a
// gate of count or more: none). Never throws. REQUIRES: no Connect among them.
void runStatements(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                   std::size_t gate) noexcept;

// Whether the connected backend sends statements together (DatabaseSession::sendsTogether).
bool sessionSendsTogether();

// Statements sent ahead (DatabaseSession::sendAhead, receiveAhead, forgetAhead): sends
// statements[0, count) as one group whose answers are taken later by receiveStatementsAhead, in
// the order sent. Returns false, with nothing sent, when the session does not take the group (not
// connected, a backend that runs one call per statement, a group it cannot send ahead). Never
// throws. REQUIRES: the host variables stay unchanged where they are until the group is received
// or forgotten.
bool sendStatementsAhead(const SqlStatement* statements, std::size_t count) noexcept;
// The answers of the oldest group sent ahead into areas[0, count) (nullptr: dropped), with an
// exception or a lost session as the outcome of each statement. Returns whether it waited for
// them. Never throws. REQUIRES: a group sent ahead and not received.
bool receiveStatementsAhead(SqlCommArea* areas, std::size_t count) noexcept;
// Forgets every group sent ahead and not received. Never throws.
void forgetStatementsAhead() noexcept;

// Closes the default connection, rolling back what was not committed; afterwards every statement
// but CONNECT reports -3114. Does nothing when not connected. The programs call it on every way
// out, before the process exits; tests call it between the runs that they make in one process.
void closeConnection() noexcept;

// For tests: CONNECT then uses factory whatever the service (nullptr restores the normal choice).
void setSessionFactoryForTesting(SessionFactory factory);
// Makes the sessions that later CONNECTs open read-only (ConnectTarget::readOnly), for a program
// that must change nothing: tarvek-admin dry-run.
void setReadOnlySessions(bool readOnly);
// DatabaseSession::checkText of the open session: 0, or the sqlcode (with its message in area) that
// the insert would meet for text as a text value; -3114 when not connected. Never throws.
int32_t checkInsertText(std::string_view text, SqlCommArea& area) noexcept;
// DatabaseSession::currentSchema of the open session; empty when not connected.
HeldSchema currentSchemaAsHeld();
// The open session's backend name, or nullptr when not connected.
const char* connectedBackendName();
// Whether the file belongs to the connected database (see DatabaseSession::holdsFile); false when
// not connected.
bool isDatabaseFile(const platform::FileIdentity& file);

// The shape of the booking table of the connected session's current schema
// (DatabaseSession::describeBookingTable); kCannotTell when not connected or when the backend
// fails. Never throws.
BookingTableShape describeBookingTable() noexcept;

// The time limit of every statement, in seconds: TARVEK_STATEMENT_TIMEOUT when it holds a whole
// number from 1 to 86400, otherwise kDefaultStatementTimeLimit. A backend whose server can stop
// answering keeps its statements within it (see the README: "Time limits").
constexpr int kDefaultStatementTimeLimit = 60;
int statementTimeLimitSeconds();

// A backend's note for whoever runs the program that is no failure of a statement, such as a
// client that cannot keep the time limit. The programs show each note on standard error through
// the handler that they set at their start; without a handler a note is dropped.
using SessionNoticeHandler = void (*)(const std::string& text);
void setSessionNoticeHandler(SessionNoticeHandler handler);
void reportSessionNotice(const std::string& text);

// Writes a message into area: sqlcode and a printf-formatted text, cut to fit.
void setSqlError(SqlCommArea& area, int32_t sqlcode, const char* format, ...)
    PLATFORM_PRINTF_FORMAT(3, 4);

// For a backend that refuses a CONNECT with a reason that may not fit SqlCommArea::message (a
// client library search that names long paths): leaves sqlcode and the reason, cut to fit, in area,
// and keeps the whole reason for connectRefusalReason().
void setConnectRefusal(SqlCommArea& area, int32_t sqlcode, std::string reason);

// The whole reason of the refused CONNECT whose outcome area holds: what setConnectRefusal() kept,
// or else area.message. What a program shows on standard error for a refused connection.
std::string connectRefusalReason(const SqlCommArea& area);
