// tarvek-spool: runs tarVek unattended on the booking files that a collector leaves in a folder,
// one run per file, each file's days handed to the recalculation step, and nothing lost or done
// twice when the spool is killed at any moment. docs/spool.md describes the folder and the
// commands.
//
// The folder SPOOL holds incoming/ (the collector's), work/ (the one file being run, with its
// list, output, errors and result beside it), done/YYYY-MM-DD/ and failed/. The spool is made of:
//
//   spool_loop.h         the loop of drain and watch: a file from the inbox into work/, its walk,
//                        the backoff between tries, the heartbeat (the service manager's
//                        watchdog, the metrics every minute); spool.cpp: it and runSpool, which
//                        takes the lock and gives the loop the folder and the child processes
//   walk.h               the walk of one file through work/ to done/ or failed/, durable step by
//                        durable step
//   inbox.h              where the files come from; folder_inbox.h: the folder incoming/
//   launcher.h           what runs tarVek and the commands and reads the run's result;
//                        process_launcher.h: as child processes
//   counters.h           the counters kept across restarts, and the metrics
//   command_line.h       the command line; status.cpp: tarvek-spool status
//   spool_lock.h         one spool per folder
//   spool_files.h        the spool's file names, the durable writes of its markers and records
#pragma once

#include <string>

#include "spool/command_line.h"
#include "spool/counters.h"
#include "spool/folder_inbox.h"
#include "spool/launcher.h"

namespace spool {

// Exit statuses of drain and watch.
constexpr int kExitDone = 0;       // every file taken is done (watch: stopped as asked)
constexpr int kExitFailed = 1;     // a file went to failed/
constexpr int kExitUsage = 2;      // a wrong command line, or the folders cannot be made
constexpr int kExitTryLater = 75;  // a file is left in work/ for a retry, or another spool runs

// The wait before retry number attempt (1, 2, ...): 1 s, doubled with each attempt up to
// limitSeconds, then a jitter that takes away up to a quarter of it (jitter in [0, 1)).
double backoffSeconds(int attempt, double limitSeconds, double jitter);

// Runs drain or watch on commandLine's folder; returns the exit status.
int runSpool(const CommandLine& commandLine);
// Prints what the folder holds and whether a spool runs on it; returns the exit status.
int printStatus(const std::string& folder);

}  // namespace spool
