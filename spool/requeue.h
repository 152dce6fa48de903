// tarvek-spool requeue: files of failed/ back into incoming/ for a new run, once what made them
// fail has been put right (docs/spool.md, A way back). Each file's records of its failed run
// (NAME.reason, NAME.err, ...) are kept apart, in failed/requeued/, under names that take nothing
// there; then the file itself moves to incoming/, where the spool takes it at its next look (its
// time is old: it has settled). Every move is a rename made durable before the next, the records
// first, so that a kill leaves the file in failed/ (to be requeued again) or in incoming/, never
// in neither. It runs under the spool's lock (spool/spool_lock.h): never beside a drain or watch.
#pragma once

#include <string>
#include <vector>

namespace spool {

// The folder of failed/ that keeps the records of the files requeued.
constexpr char kRequeuedFolder[] = "requeued";

// The files of failed/ (those with a NAME.reason), by name.
std::vector<std::string> failedFiles(const std::string& failedFolder);

// Moves names (every file of failed/ when all) of the spool folder back to incoming/; prints a
// line for each. Returns the exit status: 0 each was moved, 1 one could not be (not in failed/,
// its name taken in incoming/, a move refused), 75 another spool runs on the folder.
int requeueFailed(const std::string& folder, const std::vector<std::string>& names, bool all);

}  // namespace spool
