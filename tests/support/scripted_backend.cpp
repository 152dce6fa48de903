#include "tests/support/scripted_backend.h"

#include <map>
#include <memory>

#include "SQLHlp/sql_runtime.h"

namespace {

std::vector<ScriptedAnswer> scriptedAnswers;
std::vector<std::string> callLog;

class ScriptedSession final : public DatabaseSession {
 public:
  explicit ScriptedSession(std::unique_ptr<DatabaseSession> inner) : inner_(std::move(inner)) {}

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    callLog.push_back(statement.id);
    int call = ++calls_[statement.id];
    for (const ScriptedAnswer& answer : scriptedAnswers) {
      if (answer.statementId != statement.id) continue;
      if (call >= answer.firstCall && call <= answer.lastCall) {
        setSqlError(area, answer.sqlcode, "scripted answer %d", answer.sqlcode);
        return;
      }
    }
    inner_->run(statement, area);
  }
  const char* backendName() const override { return inner_->backendName(); }

 private:
  std::unique_ptr<DatabaseSession> inner_;
  std::map<std::string, int> calls_;
};

std::unique_ptr<DatabaseSession> openScriptedSession(const ConnectTarget& target,
                                                     SqlCommArea& area) {
  std::unique_ptr<DatabaseSession> inner = chooseBackend(target.service)(target, area);
  if (!inner) return nullptr;
  return std::make_unique<ScriptedSession>(std::move(inner));
}

}  // namespace

void installScriptedBackend(const std::vector<ScriptedAnswer>& answers) {
  scriptedAnswers = answers;
  callLog.clear();
  setSessionFactoryForTesting(openScriptedSession);
}

void removeScriptedBackend() {
  setSessionFactoryForTesting(nullptr);
  resetRuntime();
  scriptedAnswers.clear();
}

const std::vector<std::string>& scriptedCallLog() { return callLog; }
