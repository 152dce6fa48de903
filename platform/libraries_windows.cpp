// Libraries loaded at run time on Windows.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/libraries.h"
#include "platform/paths.h"

namespace platform {

bool isWindows() { return true; }

std::string libraryFileOf(const std::string& file) {
  // A name with either separator is returned as it stands, without a look at whether a file is
  // there.
  if (file.find_first_of("/\\") != std::string::npos) return file;
  // The standard search order of LoadLibrary: the program's folder, the system folder, the
  // Windows folder, the current folder, then PATH.
  std::vector<std::string> folders;
  char path[MAX_PATH] = {};
  // GetModuleFileNameA returns the buffer's size when it cuts the name short, so only a shorter
  // length is taken; "C:\tools\run.exe" gives the folder "C:\tools".
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length > 0 && length < sizeof path) {
    std::string program(path, length);
    std::size_t separator = program.find_last_of("/\\");
    if (separator != std::string::npos) folders.push_back(program.substr(0, separator));
  }
  // A length not below the buffer's size means the folder did not fit, and that folder is left
  // out.
  length = GetSystemDirectoryA(path, sizeof path);
  if (length > 0 && length < sizeof path) folders.emplace_back(path, length);
  length = GetWindowsDirectoryA(path, sizeof path);
  if (length > 0 && length < sizeof path) folders.emplace_back(path, length);
  folders.emplace_back(".");
  if (const char* list = std::getenv("PATH")) {
    const std::string text = list;
    // Empty entries are skipped: "a;;b" gives the folders "a" and "b", unlike the POSIX list,
    // where an empty entry is the current folder.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) folders.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& folder : folders) {
    // The first folder that holds a regular file of that name wins.
    const std::string candidate = folder + "\\" + file;
    if (isRegularFile(candidate.c_str())) return candidate;
  }
  return std::string();
}

void* loadLibrary(const std::string& file, std::string* reason) {
  HMODULE library = LoadLibraryA(file.c_str());
  if (library == nullptr) {
    // Taken at once, before the calls that build the reason can change the last error.
    int error = lastSystemError();
    // Named with the file, as the POSIX loader's reasons are.
    *reason = file + ": LoadLibrary error " + std::to_string(error) + ": " + systemErrorText(error);
  }
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string fileOfFunction(const void* address) {
  HMODULE module = nullptr;
  // With UNCHANGED_REFCOUNT the module's handle is not counted, so no FreeLibrary is owed for it.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &module)) {
    return std::string();
  }
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

}  // namespace platform
