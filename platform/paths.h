// What a path names (a regular file, a folder, a link, nothing), what a write to it reaches, and
// the renames and removals of files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {

// The identity of the regular file at path. False when path names no regular file (missing, a
// folder, a device).
bool regularFileIdentity(const char* path, FileIdentity* identity);
inline bool isRegularFile(const char* path) {
  FileIdentity ignored;
  return regularFileIdentity(path, &ignored);
}
// Whether path is a folder, and whether its entries can be listed and opened.
bool isFolder(const char* path);
bool isReadableFolder(const char* path);
// The identity of the file or pipe that a write to path reaches, links followed: a regular file,
// a named pipe or a socket, and on Linux the pipe behind /proc/self/fd/N. False for anything else
// (missing, a folder, a device such as /dev/null or a terminal); on Windows for anything but a
// regular file.
bool writtenFileIdentity(const char* path, FileIdentity* identity);
// The same for the file or pipe that stream (stdout or stderr) of this process writes to; false
// for a terminal or console, a device, or a stream without an open file.
bool standardStreamIdentity(std::FILE* stream, FileIdentity* identity);
// Whether path names anything at all (a file, a folder, a device).
bool pathExists(const char* path);

// What path itself names, a symbolic link not followed: nothing, a regular file (with its
// identity and size), or anything else (a link, a folder, a device).
enum class PathKind { kMissing, kRegular, kOther };
PathKind pathItself(const char* path, FileIdentity* identity, std::uint64_t* size);
// The absolute path of the file that path reaches, links resolved; empty when it cannot be told.
std::string resolvedPath(const char* path);

// Gives the file at temporary the name target unless target exists already; the name temporary
// is gone afterwards either way. Fails (isAlreadyExists) when target exists.
SystemResult nameUnlessTaken(const std::string& temporary, const std::string& target);
// Puts the file at temporary in place of target, atomically: a reader finds the old file or the
// new one, never neither nor a part. Then makes the change of the folder durable where the
// platform allows.
SystemResult replaceFile(const std::string& temporary, const std::string& target);
// The file that a new file written for path replaces: path itself when it is no symbolic link;
// for a link, the absolute path at which its chain of links ends, so that the new file goes to the
// link's target and the link stays a link. A chain that ends at a name that nothing has (a
// dangling link) gives that name in its folder, resolved, when the folder exists. Empty when the
// chain cannot be followed: a loop, a missing folder, a link that cannot be read (Windows: also a
// dangling link, whose target is not read); *failure (when given) then says why.
std::string writeThroughPath(const char* path, SystemResult* failure = nullptr);
// Gives the open file, a new file about to replace the file at replaced, that file's owner and
// group, so that a file rewritten by the administrator stays its account's. Done when nothing is
// to be done (replaced is missing or has the open file's owner and group already) or the change
// is made; the system's error when the system refuses it, as it does for an account other
// than the administrator giving its file to another account or to a group it is not a member of,
// or when replaced cannot be looked at. Windows: done, with no change: the new file stays the
// writer's, with its owner-only access list (createUniqueFile); giving it to another account
// would take a privilege and a new access list.
SystemResult takeOwnerOf(const char* replaced, FileHandle file);
SystemResult removeFile(const char* path);
// Renames from to to within one file system; to must not exist or is replaced.
SystemResult renamePath(const std::string& from, const std::string& to);
// Whether accounts other than the owner may read or write path (POSIX permission bits; false on
// Windows, whose access lists are not looked at). *mode receives the permission bits.
bool othersMayAccess(const char* path, unsigned* mode);
// path written with one separator, '/', so that a path built from it by appending "/NAME" is
// printed alike throughout: Windows accepts '/' and '\\' alike, and every '\\' becomes '/'; on
// POSIX, where '\\' is a character of a name, path as it is.
std::string withOneSeparator(const std::string& path);

}  // namespace platform
