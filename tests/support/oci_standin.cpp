#include "tests/support/oci_standin.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Marks a variable that was unset when saved, so the destructor unsets it instead of setting a
// value.
constexpr char kUnset[] = "\x01";

const char* const kVariables[] = {
    "TARVEK_OCI_LIBRARY",      "TARVEK_OCI_STANDIN_SCRIPT",          "TARVEK_OCI_STANDIN_LOG",
    "TARVEK_OCI_STANDIN_DATA", "TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT", "NLS_LANG"};

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string OciCall::operator[](const std::string& name) const {
  auto found = fields.find(name);
  return found != fields.end() ? found->second : std::string();
}

OciStandin::OciStandin() {
  for (const char* name : kVariables) {
    const char* old = std::getenv(name);
    // Every value is saved before any change, so the destructor sees the environment as the test
    // had it.
    saved_.emplace_back(name, old != nullptr ? old : kUnset);
  }
  setEnvironment("TARVEK_OCI_LIBRARY", TARVEK_OCI_STANDIN);
  setEnvironment("TARVEK_OCI_STANDIN_SCRIPT", dir_.file("script.txt").c_str());
  setEnvironment("TARVEK_OCI_STANDIN_LOG", dir_.file("calls.log").c_str());
  unsetEnvironment("NLS_LANG");
  unsetEnvironment("TARVEK_OCI_STANDIN_DATA");
  unsetEnvironment("TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT");
  // The script file exists from the start and holds no rule.
  script({});
}

void OciStandin::actAsClientBefore18c() const {
  setEnvironment("TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT", "1");
}

std::string OciStandin::database(const std::string& service) const {
  const std::string databases = dir_.file("databases");
  // The data folder is databases/, with one subfolder per service that a logon may find.
  std::filesystem::create_directories(databases + "/" + service);
  setEnvironment("TARVEK_OCI_STANDIN_DATA", databases.c_str());
  return databases + "/" + service;
}

OciStandin::~OciStandin() {
  for (const auto& [name, value] : saved_) {
    if (value == kUnset) {
      unsetEnvironment(name.c_str());
    } else {
      setEnvironment(name.c_str(), value.c_str());
    }
  }
}

void OciStandin::script(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  writeFile(dir_.file("script.txt"), text);
}

std::vector<OciCall> OciStandin::calls() const {
  std::vector<OciCall> calls;
  std::istringstream log(readFile(dir_.file("calls.log")));
  std::string line;
  while (std::getline(log, line)) {
    OciCall call;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      // The first field is the function. Each later field splits at its first '=', a field without
      // '=' gets an empty value, and a repeated name keeps its last value.
      std::string field = line.substr(start, tab == std::string::npos ? tab : tab - start);
      if (first) {
        call.function = field;
        first = false;
      } else {
        std::size_t equals = field.find('=');
        call.fields[field.substr(0, equals)] =
            equals == std::string::npos ? "" : unescape(field.substr(equals + 1));
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

void OciStandin::clearLog() const { writeFile(dir_.file("calls.log"), ""); }

std::string scriptLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += field;
  }
  return line;
}

std::vector<OciCall> callsOf(const std::vector<OciCall>& calls, const std::string& function) {
  std::vector<OciCall> selected;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
               [&](const OciCall& call) { return call.function == function; });
  return selected;
}

std::vector<std::string> unreleasedHandles(const std::vector<OciCall>& calls) {
  std::vector<std::string> open;
  auto close = [&](const std::string& name) {
    // Removes every entry with that name, so a handle freed once is gone even if its name was
    // pushed twice.
    open.erase(std::remove(open.begin(), open.end(), name), open.end());
  };
  for (const OciCall& call : calls) {
    // An environment exists even when its creation failed: its error is read from it.
    if (call.function == "OCIEnvNlsCreate") open.push_back(call["env"]);
    // Every other call counts only if it succeeded. For example, a failed OCIHandleFree leaves its
    // handle open.
    if (call["rc"] != "0") continue;
    if (call.function == "OCIHandleAlloc") open.push_back(call["handle"]);
    if (call.function == "OCILogon2") open.push_back(call["service"]);
    if (call.function == "OCIStmtPrepare2") open.push_back(call["stmt"]);
    if (call.function == "OCIHandleFree") close(call["handle"]);
    if (call.function == "OCILogoff") close(call["service"]);
    if (call.function == "OCIStmtRelease") close(call["stmt"]);
  }
  return open;
}
