// A forwarding test backend: it opens the session that CONNECT would open and passes every
// statement on, except the calls it is told to answer itself with a scripted sqlcode. It stands in
// for faults that a real database cannot produce on demand, such as a connection lost in the middle
// of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedAnswer {
  std::string statementId;  // such as "tarvekSQL.findExistingBooking"
  int firstCall;            // calls of that statement numbered from 1 after each CONNECT:
  int lastCall;             // the answer covers firstCall to lastCall
  int32_t sqlcode;
};

// Makes the next CONNECTs open scripted sessions; the answers count from each CONNECT.
void installScriptedBackend(const std::vector<ScriptedAnswer>& answers);
// Restores the normal choice of backend and drops the connection.
void removeScriptedBackend();
// The statement ids that the scripted sessions saw, in order, answered or passed on.
const std::vector<std::string>& scriptedCallLog();
