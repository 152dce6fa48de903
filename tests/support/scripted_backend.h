// The forwarding test backend: it opens the session that CONNECT would open, passes every
// statement on and records it, except the calls it is told to answer itself with a scripted
// sqlcode. The answers stand in for faults that a real database cannot produce on demand, such as
// a connection lost in the middle of a run; the record shows what reached the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SQLHlp/sql_runtime.h"

// What the script does with a call that it covers.
enum class ScriptedAction {
  Answer,      // answer with the sqlcode; the statement does not reach the database
  KillBefore,  // kill the process (endThisProcessAbruptly) before the statement reaches the
               // database
  KillAfter,   // kill the process right after the database ran the statement
};

struct ScriptedAnswer {
  std::string statementId;  // such as "tarvekSQL.findExistingBooking"
  int firstCall;            // calls of that statement numbered from 1 after each CONNECT:
  int lastCall;             // the answer covers firstCall to lastCall
  int32_t sqlcode;          // for ScriptedAction::Answer
  ScriptedAction action = ScriptedAction::Answer;
};

// One statement as it reached the backend, with each host variable's text as sent and its
// capacity, and the sqlcode it got (from the database or from the script).
struct RecordedStatement {
  StatementKind kind;
  std::string id;
  std::string text;  // the statement text of a static statement
  std::vector<std::string> texts;
  std::vector<std::size_t> capacities;
  int32_t sqlcode;
};

struct Recording {
  int connects = 0;  // CONNECTs that reached a backend
  std::vector<RecordedStatement> statements;
};

// Makes the next CONNECTs open forwarding sessions with these answers, and clears the recording.
void installScriptedBackend(const std::vector<ScriptedAnswer>& answers = {});
// Restores the normal choice of backend and drops the connection.
void removeScriptedBackend();
// What the forwarding sessions saw since the last install (or since the test cleared it).
Recording& recording();
