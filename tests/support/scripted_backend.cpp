#include "tests/support/scripted_backend.h"

#include <cstring>
#include <map>
#include <memory>

#include "SQLHlp/backend_registry.h"
#include "tests/support/process.h"

namespace {

std::vector<ScriptedAnswer> scriptedAnswers;

class ScriptedSession final : public DatabaseSession {
 public:
  explicit ScriptedSession(std::unique_ptr<DatabaseSession> inner) : inner_(std::move(inner)) {}

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    std::string id = statement.id ? statement.id : "";
    RecordedStatement record{statement.kind, id, statement.text ? statement.text : "", {}, {}, 0};
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      const HostVariable& variable = statement.variables[i];
      record.texts.emplace_back(variable.text, strnlen(variable.text, variable.capacity));
      record.capacities.push_back(variable.capacity);
    }
    const ScriptedAnswer* answer = scriptedAnswerFor(id);
    ScriptedAction action = answer ? answer->action : ScriptedAction::Answer;
    if (action == ScriptedAction::KillBefore) endThisProcessAbruptly();
    if (answer != nullptr && action == ScriptedAction::Answer) {
      setSqlError(area, answer->sqlcode, "scripted answer %d", answer->sqlcode);
    } else {
      inner_->run(statement, area);
    }
    if (action == ScriptedAction::KillAfter) endThisProcessAbruptly();
    record.sqlcode = area.sqlcode;
    recording().statements.push_back(std::move(record));
  }
  const char* backendName() const override { return inner_->backendName(); }
  void describeBookingTable(BookingTableShape& shape) override {
    inner_->describeBookingTable(shape);
  }
  bool holdsFile(const platform::FileIdentity& file) const override {
    return inner_->holdsFile(file);
  }

 private:
  // The script's entry for this call of statement id, or nullptr when the call is not scripted.
  const ScriptedAnswer* scriptedAnswerFor(const std::string& id) {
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
  ++recording().connects;
  std::unique_ptr<DatabaseSession> inner = findBackend(target.service)->open(target, area);
  if (!inner) return nullptr;
  return std::make_unique<ScriptedSession>(std::move(inner));
}

}  // namespace

void installScriptedBackend(const std::vector<ScriptedAnswer>& answers) {
  scriptedAnswers = answers;
  recording() = Recording();
  setSessionFactoryForTesting(openScriptedSession);
}

void removeScriptedBackend() {
  setSessionFactoryForTesting(nullptr);
  closeConnection();
  scriptedAnswers.clear();
}

Recording& recording() {
  static Recording instance;
  return instance;
}
