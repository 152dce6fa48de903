// What the walk finds in the spool's folders: the file in work/ to go on with and the markers
// beside it, what a kill left half-written, whether what arrived in work/ can be run, and the
// names that take nothing in done/DATE/ and failed/.
#pragma once

#include <string>
#include <vector>

namespace spool {

// The walk's own markers in work/, each ".NAME" followed by one of these (walk.h says what they
// mean).
constexpr char kRanMarker[] = ".ran";
constexpr char kMovingMarker[] = ".moving";
constexpr char kProgressMarker[] = ".progress";

struct SpoolFolders {
  explicit SpoolFolders(const std::string& spool)
      : spool(spool),
        incoming(spool + "/incoming"),
        work(spool + "/work"),
        done(spool + "/done"),
        failed(spool + "/failed") {}
  std::string spool, incoming, work, done, failed;
};

// The names in folder, sorted; none when it cannot be read.
std::vector<std::string> sortedNamesIn(const std::string& folder);

// The files among the sorted names of work/: the names that start with no dot and are no record
// (NAME.something) of another such name.
std::vector<std::string> filesAmong(const std::vector<std::string>& sortedNames);

// The file in work/ to go on with: the first of filesAmong its names; empty when there is none.
// Markers of a file that is gone are removed.
std::string firstFileInWork(const std::string& work);

// Removes what a kill of an earlier spool left half-written: the temporary files of the spool's
// durable writes in work/ (".NAME.ran.tmp-XXXXXX", "NAME.reason.tmp-XXXXXX") and in the spool's
// folder (".state.json.tmp-XXXXXX"), and the temporary copy of a move to another file system
// (".moving-in" in done/DATE/ and failed/). A run of tarVek that a killed spool left running keeps
// its own files.
void removeLeftovers(const SpoolFolders& folders);

// Why the path in work/ cannot be run because it is no regular file (a symbolic link, a pipe, a
// device, a folder); nullptr for a regular file, or one that cannot be opened, which tarVek then
// reports. Looked at without following a link and without blocking on a pipe.
const char* notARegularFile(const std::string& path);

// Whether the booking file's last line has no line end and is shorter than a booking: its
// collector may not have finished it.
bool lastLineCut(const std::string& path);

// A name for name in folder that takes nothing there, for the file and each of its records
// (suffixes): name, or name.1, name.2, ...
std::string freeName(const std::string& folder, const std::string& name,
                     const std::vector<std::string>& suffixes);

}  // namespace spool
