#include "SQLHlp/backend_registry.h"

#include <iterator>

#include "settings/password_text.h"

// Each backend defines its entry in its own file.
extern const Backend kSqliteBackend;
extern const Backend kPostgresBackend;
extern const Backend kOracleBackend;

namespace {

// A backend left out of the build keeps its prefixes, so that its services are refused with
// -12154 instead of reaching another backend.
constexpr Backend kPostgresLeftOut = {
    {"postgresql://", "postgres://"}, "postgresql", nullptr, nullptr, nullptr, true, nullptr};
constexpr Backend kOracleLeftOut = {{"", nullptr}, "oracle", nullptr, nullptr,
                                    nullptr,       true,     nullptr};

// One line per backend; the entry with the empty prefix comes last.
constexpr const Backend* kBackends[] = {
    &kSqliteBackend,
    TARVEK_WITH_POSTGRESQL ? &kPostgresBackend : &kPostgresLeftOut,
    TARVEK_WITH_ORACLE ? &kOracleBackend : &kOracleLeftOut,
};

bool takes(const Backend& backend, std::string_view service, bool emptyPrefixTakesAll) {
  for (const char* prefix : backend.prefixes) {
    if (prefix == nullptr) continue;
    std::string_view text = prefix;
    if (text.empty() ? emptyPrefixTakesAll : service.substr(0, text.size()) == text) return true;
  }
  return false;
}

}  // namespace

std::vector<const Backend*> backends() {
  std::vector<const Backend*> built;
  for (const Backend* backend : kBackends) {
    if (backend->open != nullptr) built.push_back(backend);
  }
  return built;
}

const Backend* findBackend(std::string_view service) {
  for (const Backend* backend : kBackends) {
    if (takes(*backend, service, true)) return backend;
  }
  return nullptr;
}

const Backend* findSchemaBackend(const std::string& target, std::string* service) {
  for (const Backend* backend : kBackends) {
    if (takes(*backend, target, false)) {
      *service = target;
      return backend;
    }
  }
  *service = kSqliteBackend.prefixes[0] + target;
  return &kSqliteBackend;
}

std::string backendNames() {
  std::string names;
  for (const Backend* backend : backends()) {
    if (!names.empty()) names += ", ";
    names += backend->name;
  }
  return names;
}

std::string shownService(const std::string& service) {
  return withoutServicePassword(service, service);
}
