// The statements that concern the database session as a whole: opening the connection with its
// starting schema, switching the current schema, and committing.
//
// The module owns the connect fields, two text buffers and one dynamic statement for the whole
// process:
//   login, password, netService  copies of any length, handed to CONNECT as three separate host
//                variables (SQLHlp/database_session.h); the password copy is cleared after it
//   connectText  101 bytes: the connection-time schema statement
//   switchText   201 bytes: the schema statement of switchSchema
// The schema statement is "ALTER SESSION SET CURRENT_SCHEMA=" followed by the schema text exactly
// as given (trailing blanks included, nothing quoted, trimmed or changed in case). Both schema
// operations PREPARE the one dynamic statement from their buffer and EXECUTE it; the PREPARE's
// sqlcode is not examined, the EXECUTE's is returned.
//
// Threading: one thread; the buffers are shared, so no operation may run while another is under
// way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/statement_catalogue.h"

// The capacity of connectText, and the longest schema whose statement fits it (67 characters).
constexpr std::size_t kConnectTextCapacity = 101;
constexpr std::size_t kMaxConnectSchemaChars =
    kConnectTextCapacity - 1 - kSchemaStatementPrefixLength;

// The communications area that every statement of the system shares; after a non-zero sqlcode its
// message holds the database's reason.
SqlCommArea& sqlca();

// Issues CONNECT with login, password and netService as separate fields and, when that succeeds,
// sets the session's schema. Returns the sqlcode: 0 when the connection is open and the schema
// set; the CONNECT's own sqlcode when it is refused (then nothing else is issued); otherwise the
// schema statement's. The fields may be of any length and hold any character. A schema statement
// of more than 100 characters (a schema of more than 67) does not fit connectText: -1489 before any
// statement is issued, the process stays as it was.
int32_t connectDatabase(const char* login, const char* password, const char* netService,
                        const char* schema);

// Switches the session's current schema. Returns the EXECUTE's sqlcode: 0 when the session now
// uses that schema. A schema statement of more than 200 characters (a schema of more than 167)
// does not fit switchText: -1489 before any statement is issued. REQUIRES: connectDatabase
// returned 0.
int32_t switchSchema(const char* schema);

// Commits the current transaction; the connection stays open. True when the sqlcode is 0.
bool commitWork();

// The two statements of a switch to schema, PREPARE and EXECUTE of the schema statement from the
// switch buffer, as switchSchema issues them, for runStatements (the EXECUTE's outcome is the
// switch's). Returns false, with -1489 and its reason in area, when the schema statement would
// not fit the buffer.
bool schemaSwitchStatements(const char* schema, SqlStatement* prepareAndExecute, SqlCommArea& area);

// The COMMIT statement, as commitWork issues it, for runStatements.
SqlStatement commitStatement();
