// Libraries loaded at run time (what a library file holds is read elsewhere).
#pragma once

#include <string>

namespace platform {

// Whether this is the Windows build, for the few names that a caller chooses by platform (the file
// names of a client library, the variable of the loader's search path): chosen by the build, so
// that the caller has no platform conditional.
bool isWindows();

// The file that loadLibrary(file) would open, as far as this layer can tell without loading it:
// file itself when it names a folder (holds a separator), else the first regular file of that
// name in the folders that the system's loader searches and this layer knows (POSIX:
// LD_LIBRARY_PATH's; Windows: the program's folder, the system folders, the current folder, then
// PATH's). Empty when none of them holds it: the loader may still find it in places of its own
// (its cache, the executable's run path).
std::string libraryFileOf(const std::string& file);
// The loaded library, or nullptr with *reason saying why not.
void* loadLibrary(const std::string& file, std::string* reason);
void* librarySymbol(void* library, const char* name);
void unloadLibrary(void* library);
// The file that holds the function at address, when the platform can tell; empty otherwise.
std::string fileOfFunction(const void* address);

}  // namespace platform
