// Libraries loaded at run time on POSIX systems: the dynamic loader.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/libraries.h"
#include "platform/paths.h"

namespace platform {

bool isWindows() { return false; }

std::string libraryFileOf(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  const char* folders = std::getenv("LD_LIBRARY_PATH");
  if (folders == nullptr || folders[0] == '\0') return std::string();
  // The loader splits the list at colons and semicolons; an empty entry is the current folder.
  const std::string list = folders;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find_first_of(":;", start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = end > start ? list.substr(start, end - start) : ".";
    const std::string path = folder + "/" + file;
    if (isRegularFile(path.c_str())) return path;
    start = end + 1;
  }
  return std::string();
}

void* loadLibrary(const std::string& file, std::string* reason) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    *reason = error != nullptr ? error : "not loaded";
  }
  return library;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

void unloadLibrary(void* library) { dlclose(library); }

std::string fileOfFunction(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return std::string();
}

}  // namespace platform
