#include "SQLHlp/oci_api.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SQLHlp/library_file_check.h"
#include "platform/platform.h"

namespace oci {
namespace {

using LibraryHandle = void*;

const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Resolves one entry point into slot. Returns false, with the reason, when the library lacks it.
template <typename Function>
bool resolve(LibraryHandle library, const char* name, Function* slot, std::string* reason) {
  *slot = reinterpret_cast<Function>(platform::librarySymbol(library, name));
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
                  resolve(library, "OCITransRollback", &api->transRollback, reason) &&
                  resolve(library, "OCIAttrSet", &api->attrSet, reason);
  if (complete) {
    api->clientVersion =
        reinterpret_cast<ClientVersionFn>(platform::librarySymbol(library, "OCIClientVersion"));
  }
  return complete;
}

// The client library's file names and where they are looked for, as Oracle's installations name
// them on each kind of system.
struct ClientFiles {
  std::vector<std::string> names;  // in the order tried
  const char* homeSubfolder;       // the folder below ORACLE_HOME that holds the library
  const char* searchText;          // how the bare names are searched, for messages
  const char* searchVariable;      // the loader's search path
};

const ClientFiles& clientFiles() {
  static const ClientFiles kPosix = {
      {"libclntsh.so", "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
       "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"},
      "/lib/",
      "libclntsh.so and libclntsh.so.{23,21,19,18,12,11}.1 through the loader's search path",
      "LD_LIBRARY_PATH"};
  static const ClientFiles kWindows = {
      {"oci.dll"},
      "\\bin\\",
      "oci.dll through the DLL search path (the program's folder, the system folders, PATH)",
      "PATH"};
  return platform::isWindows() ? kWindows : kPosix;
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
  for (const std::string& name : clientFiles().names) {
    files.push_back(name);
    if (home != nullptr) files.push_back(std::string(home) + clientFiles().homeSubfolder + name);
  }
  return files;
}

std::string searchedFiles() {
  std::string text;
  if (const char* explicitLibrary = environmentValue("TARVEK_OCI_LIBRARY")) {
    text += std::string("TARVEK_OCI_LIBRARY=") + explicitLibrary + ", then ";
  }
  text += clientFiles().searchText;
  if (const char* home = environmentValue("ORACLE_HOME")) {
    std::string folder = std::string(home) + clientFiles().homeSubfolder;
    folder.pop_back();
    text += " and in " + folder;
  } else {
    text += " (ORACLE_HOME is not set)";
  }
  return text;
}

const char* librarySearchVariable() { return clientFiles().searchVariable; }

const OciApi* loadOciLibrary(LoadFailure* failure) {
  if (loadedApi()) return loadedApi().get();
  for (const std::string& file : candidateLibraries()) {
    std::string reason;
    // A file cut short would be mapped beyond its end, and the loader would die of SIGBUS on the
    // first missing page: the headers are looked at first, where the file is known.
    const std::string onDisk = platform::libraryFileOf(file);
    LibraryHandle library = nullptr;
    if (onDisk.empty() || libraryFileIsWhole(onDisk, &reason)) {
      library = platform::loadLibrary(file, &reason);
    }
    if (library != nullptr) {
      auto api = std::make_unique<OciApi>();
      if (resolveAll(library, api.get(), &reason)) {
        api->libraryPath = file;
        loadedApi() = std::move(api);
        return loadedApi().get();
      }
      platform::unloadLibrary(library);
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
  // The file that the loader found for a bare name.
  std::string found = platform::fileOfFunction(reinterpret_cast<const void*>(api->envNlsCreate));
  if (!found.empty() && found != api->libraryPath) description += " (" + found + ")";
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
