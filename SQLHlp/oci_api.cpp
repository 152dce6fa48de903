#include "SQLHlp/oci_api.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace oci {
namespace {

#if defined(_WIN32)
using LibraryHandle = HMODULE;
constexpr const char* kLibraryNames[] = {"oci.dll"};
constexpr char kHomeSubfolder[] = "\\bin\\";

LibraryHandle openLibrary(const std::string& file, std::string* reason) {
  HMODULE library = LoadLibraryA(file.c_str());
  if (library == nullptr) *reason = "LoadLibrary error " + std::to_string(GetLastError());
  return library;
}
void* findSymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void closeLibrary(LibraryHandle library) { FreeLibrary(library); }
#else
using LibraryHandle = void*;
constexpr const char* kLibraryNames[] = {
    "libclntsh.so",      "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
    "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"};
constexpr char kHomeSubfolder[] = "/lib/";

LibraryHandle openLibrary(const std::string& file, std::string* reason) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    *reason = error != nullptr ? error : "not loaded";
  }
  return library;
}
void* findSymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }
void closeLibrary(LibraryHandle library) { dlclose(library); }
#endif

const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Resolves one entry point into slot. Returns false, with the reason, when the library lacks it.
template <typename Function>
bool resolve(LibraryHandle library, const char* name, Function* slot, std::string* reason) {
  *slot = reinterpret_cast<Function>(findSymbol(library, name));
  if (*slot == nullptr) {
    *reason = std::string("loaded, but it has no entry point ") + name;
    return false;
  }
  return true;
}

// Fills api from library. False, with the reason, when a required entry point is missing.
bool resolveAll(LibraryHandle library, OciApi* api, std::string* reason) {
  bool complete = resolve(library, "OCIEnvNlsCreate", &api->envNlsCreate, reason) &&
                  resolve(library, "OCIHandleAlloc", &api->handleAlloc, reason) &&
                  resolve(library, "OCIHandleFree", &api->handleFree, reason) &&
                  resolve(library, "OCIErrorGet", &api->errorGet, reason) &&
                  resolve(library, "OCILogon2", &api->logon2, reason) &&
                  resolve(library, "OCILogoff", &api->logoff, reason) &&
                  resolve(library, "OCIStmtPrepare2", &api->stmtPrepare2, reason) &&
                  resolve(library, "OCIStmtRelease", &api->stmtRelease, reason) &&
                  resolve(library, "OCIBindByName", &api->bindByName, reason) &&
                  resolve(library, "OCIDefineByPos", &api->defineByPos, reason) &&
                  resolve(library, "OCIStmtExecute", &api->stmtExecute, reason) &&
                  resolve(library, "OCITransCommit", &api->transCommit, reason) &&
                  resolve(library, "OCITransRollback", &api->transRollback, reason);
  if (complete) {
    api->clientVersion = reinterpret_cast<ClientVersionFn>(findSymbol(library, "OCIClientVersion"));
  }
  return complete;
}

// The loaded client of this process; it is never unloaded.
std::unique_ptr<OciApi>& loadedApi() {
  static std::unique_ptr<OciApi>* api = new std::unique_ptr<OciApi>();
  return *api;
}

}  // namespace

std::vector<std::string> candidateLibraries() {
  std::vector<std::string> files;
  if (const char* explicitLibrary = environmentValue("TARVEK_OCI_LIBRARY")) {
    files.emplace_back(explicitLibrary);
  }
  const char* home = environmentValue("ORACLE_HOME");
  for (const char* name : kLibraryNames) {
    files.emplace_back(name);
    if (home != nullptr) files.push_back(std::string(home) + kHomeSubfolder + name);
  }
  return files;
}

std::string searchedFiles() {
  std::string text;
  if (const char* explicitLibrary = environmentValue("TARVEK_OCI_LIBRARY")) {
    text += std::string("TARVEK_OCI_LIBRARY=") + explicitLibrary + ", then ";
  }
#if defined(_WIN32)
  text += "oci.dll through the system's search path";
#else
  text += "libclntsh.so and libclntsh.so.{23,21,19,18,12,11}.1 through the loader's search path";
#endif
  if (const char* home = environmentValue("ORACLE_HOME")) {
    std::string folder = std::string(home) + kHomeSubfolder;
    folder.pop_back();
    text += " and in " + folder;
  } else {
    text += " (ORACLE_HOME is not set)";
  }
  return text;
}

const OciApi* loadOciLibrary(LoadFailure* failure) {
  if (loadedApi()) return loadedApi().get();
  for (const std::string& file : candidateLibraries()) {
    std::string reason;
    LibraryHandle library = openLibrary(file, &reason);
    if (library != nullptr) {
      auto api = std::make_unique<OciApi>();
      if (resolveAll(library, api.get(), &reason)) {
        api->libraryPath = file;
        loadedApi() = std::move(api);
        return loadedApi().get();
      }
      closeLibrary(library);
    }
    if (failure != nullptr) failure->attempts.push_back({file, reason});
  }
  return nullptr;
}

const OciApi* loadedOciLibrary() { return loadedApi().get(); }

std::string loadedClientDescription() {
  const OciApi* api = loadedOciLibrary();
  if (api == nullptr) return std::string();
  std::string description = api->libraryPath;
#if !defined(_WIN32)
  // The file that the loader found for a bare name.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(api->envNlsCreate), &info) != 0 && info.dli_fname != nullptr &&
      api->libraryPath != info.dli_fname) {
    description += std::string(" (") + info.dli_fname + ")";
  }
#endif
  if (api->clientVersion != nullptr) {
    sword major = 0, minor = 0, update = 0, patch = 0, portUpdate = 0;
    api->clientVersion(&major, &minor, &update, &patch, &portUpdate);
    char version[80];
    std::snprintf(version, sizeof version, ", client version %d.%d.%d.%d.%d", major, minor, update,
                  patch, portUpdate);
    description += version;
  }
  return description;
}

}  // namespace oci
