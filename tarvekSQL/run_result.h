// The machine-readable result of a run: one JSON object, written when TARVEK_RESULT names a file,
// so that a program that starts runs (a scheduler, the spool) can tell what happened without
// reading standard error: the counts of the summary, where and why the run stopped, and whether
// the same run can succeed later without anyone changing anything.
//
//   {"version": "1.0.0 (git 16fe1d4)", "bookingFile": "...", "terminal": "T01", "exitStatus": 255,
//    "retry": true,
//    "stop": {"booking": 3, "step": "the insert failed", "sqlcode": -3156, "message": "...",
//             "signal": 0},
//    "bookingFileCut": false,
//    "total": {"read": 6, "written": 2, "duplicates": 0, "translated": 0, "notSwitched": 0,
//              "refused": 0, "failed": 1, "notReached": 3},
//    "schemas": [{"schema": "WERK1", "read": 6, ...}]}
//
// "stop" is null for a run that ended with its closing line; its "booking" is 0 for a stop before
// the transfer. Texts are UTF-8: a byte that is none is replaced, and schema texts are written as
// the summary shows them.
#pragma once

#include <string>

#include "common/step_result.h"
#include "tarvekSQL/run_arguments.h"

class RunSummary;

// Whether the result may be written to path: done when path names nothing or a regular file (not
// followed if it is a symbolic link) that is none of the run's other files: the recalculation
// list, the booking file, the settings file, standard output or standard error. Otherwise a rule's
// refusal naming what path is; the run then does not start, since writing the result would
// replace that file (or, for a link or a device, the link or the device's node itself).
StepResult runResultIsSeparate(const RunArguments& arguments, const char* path);

// The JSON text of the result of a run that ends with exitStatus (0 to 255).
std::string runResultText(const RunArguments& arguments, const RunSummary& summary, int exitStatus);

// Writes the result to path atomically (replaceFileDurably: a temporary file beside it, made
// durable, renamed over it). Fails with the line "cannot write the result PATH: REASON" and the
// system's reason as cause; prints nothing.
StepResult writeRunResult(const char* path, const RunArguments& arguments,
                          const RunSummary& summary, int exitStatus);
