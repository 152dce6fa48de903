/*
 * installScriptedBackend sets a session factory that wraps each session the normal backend opens
 * in a ScriptedSession. Each statement's calls are counted by id and checked against the shared
 * scriptedAnswers. A matching answer replaces the statement's run, kills the process before it, or
 * kills the process after it, and every completed statement goes into the static recording with
 * its sqlcode. calls_ belongs to a session, so numbering starts afresh with each connection.
 */
#include "tests/support/scripted_backend.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "tests/support/process.h"

namespace {

// Shared by all sessions and read on every call, so a new install also changes the answers of
// sessions that are already open.
std::vector<ScriptedAnswer> scriptedAnswers;

class ScriptedSession final : public DatabaseSession {
 public:
  explicit ScriptedSession(std::unique_ptr<DatabaseSession> inner) : inner_(std::move(inner)) {}

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    std::string id = statement.id ? statement.id : "";
    RecordedStatement record = recordOf(statement);
    // The call is counted even when it is not scripted. The first matching entry wins: with
    // entries for calls 1–3 and 2–5, call 2 gets the first.
    const ScriptedAnswer* answer = scriptedAnswerFor(id);
    ScriptedAction action = answer ? answer->action : ScriptedAction::Answer;
    // With KillBefore, the statement neither runs nor gets recorded.
    if (action == ScriptedAction::KillBefore) endThisProcessAbruptly();
    if (answer != nullptr && action == ScriptedAction::Answer) {
      setSqlError(area, answer->sqlcode, "scripted answer %d", answer->sqlcode);
    } else {
      inner_->run(statement, area);
    }
    // KillAfter ends the process before the record is stored, so the statement is missing from
    // recording().
    if (action == ScriptedAction::KillAfter) endThisProcessAbruptly();
    record.sqlcode = area.sqlcode;
    recording().statements.push_back(std::move(record));
  }
  // Statements that travel together go to the backend together, as they would without the
  // script, unless the script answers one of them: then they run one by one, each through run().
  void runTogether(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                   std::size_t gate) override {
    for (std::size_t i = 0; i < count; ++i) {
      // isScripted only peeks at the next call number. The fallback's calls to run() then do the
      // counting, so no call is counted twice.
      if (isScripted(statements[i].id ? statements[i].id : "")) {
        return DatabaseSession::runTogether(statements, areas, count, gate);
      }
    }
    std::vector<RecordedStatement> records;
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(recordOf(statements[i]));
      // Each statement counts as a call here too, so later call numbers match those that run()
      // would give.
      ++calls_[records.back().id];
    }
    // The records are taken before the backend runs, so they hold the host variable texts as sent.
    inner_->runTogether(statements, areas, count, gate);
    for (std::size_t i = 0; i < count; ++i) {
      records[i].sqlcode = areas[i].sqlcode;
      recording().statements.push_back(std::move(records[i]));
    }
  }
  bool sendsTogether() const override { return inner_->sendsTogether(); }
  const char* backendName() const override { return inner_->backendName(); }
  void describeBookingTable(BookingTableShape& shape) override {
    inner_->describeBookingTable(shape);
  }
  bool holdsFile(const platform::FileIdentity& file) const override {
    return inner_->holdsFile(file);
  }

 private:
  static RecordedStatement recordOf(const SqlStatement& statement) {
    RecordedStatement record{statement.kind,
                             statement.id ? statement.id : "",
                             statement.text ? statement.text : "",
                             {},
                             {},
                             0};
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      const HostVariable& variable = statement.variables[i];
      // strnlen stops at the capacity, so a buffer with no terminator is read only up to its
      // capacity.
      record.texts.emplace_back(variable.text, strnlen(variable.text, variable.capacity));
      record.capacities.push_back(variable.capacity);
    }
    return record;
  }

  // Whether the script has an entry for the next call of statement id.
  bool isScripted(const std::string& id) const {
    const auto made = calls_.find(id);
    // Works out the next call number without changing calls_: after 2 calls, it checks call 3.
    const int call = (made == calls_.end() ? 0 : made->second) + 1;
    for (const ScriptedAnswer& answer : scriptedAnswers) {
      if (answer.statementId == id && call >= answer.firstCall && call <= answer.lastCall) {
        return true;
      }
    }
    return false;
  }

  // The script's entry for this call of statement id, or nullptr when the call is not scripted.
  const ScriptedAnswer* scriptedAnswerFor(const std::string& id) {
    // A new id starts at 0 and is incremented, so the first call is 1.
    int call = ++calls_[id];
    for (const ScriptedAnswer& answer : scriptedAnswers) {
      if (answer.statementId == id && call >= answer.firstCall && call <= answer.lastCall) {
        return &answer;
      }
    }
    return nullptr;
  }

  std::unique_ptr<DatabaseSession> inner_;
  std::map<std::string, int> calls_;
};

std::unique_ptr<DatabaseSession> openScriptedSession(const ConnectTarget& target,
                                                     SqlCommArea& area) {
  // Counted before opening, so a connect whose open fails still counts.
  ++recording().connects;
  // The backend is chosen by target.service, the way the normal path chooses it.
  std::unique_ptr<DatabaseSession> inner = findBackend(target.service)->open(target, area);
  if (!inner) return nullptr;
  return std::make_unique<ScriptedSession>(std::move(inner));
}

}  // namespace

void installScriptedBackend(const std::vector<ScriptedAnswer>& answers) {
  // The answers and the cleared recording are in place before the factory can open a session.
  scriptedAnswers = answers;
  recording() = Recording();
  setSessionFactoryForTesting(openScriptedSession);
}

void removeScriptedBackend() {
  setSessionFactoryForTesting(nullptr);
  // Dropping the connection makes the next CONNECT go through the normal factory.
  closeConnection();
  scriptedAnswers.clear();
}

Recording& recording() {
  // Created on first use and shared across tests. Only installScriptedBackend or the test itself
  // clears it.
  static Recording instance;
  return instance;
}
