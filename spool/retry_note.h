// When a file left in work/ for a retry is tried again: watch notes it beside the file as
// ".NAME.retry" (the time in seconds since the epoch, one line), for tarvek-spool status alone;
// the walk decides nothing from it, and removes it with the file's other markers.
#pragma once

#include <string>

namespace spool {

constexpr char kRetryMarker[] = ".retry";

// Notes in work/ that name is tried again at atSeconds (since the epoch); not durable, since a
// lost note only makes status say less.
void noteNextTry(const std::string& work, const std::string& name, double atSeconds);

}  // namespace spool
