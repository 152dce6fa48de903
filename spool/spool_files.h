// What the spool's files share: the names of the spool's own files, the small text and time
// functions, and the durable writes of its markers and records. Every step here that can fail
// returns a StepResult built at the moment of the failure, with the system's own words.
#pragma once

#include <string>

#include "common/step_result.h"
#include "platform/errors.h"

namespace spool {

constexpr char kLockName[] = ".lock";
constexpr char kStateName[] = ".state.json";
// What follows a file's name in work/ for the records kept beside it (tarVek's list and its mark,
// output, errors and result; the recalculation step's output and errors; the reason of a failure).
constexpr char kListSuffix[] = ".list";
constexpr char kOutSuffix[] = ".out";
constexpr char kErrSuffix[] = ".err";
constexpr char kResultSuffix[] = ".json";
constexpr char kReasonSuffix[] = ".reason";

bool startsWith(const std::string& text, const std::string& start);
bool endsWith(const std::string& text, const std::string& end);
// One line: line ends and other control characters become blanks.
std::string oneLine(std::string text);

double nowSeconds();
// YYYY-MM-DD, today in local time: the folder of done/ that a file goes to.
std::string todayText();
// YYYY-MM-DD HH:MM:SS in local time.
std::string timeText(long long seconds);

// The whole file, empty when it cannot be read.
std::string readWholeFile(const std::string& path);
// Whether anything is at path (a symbolic link not followed).
bool exists(const std::string& path);

// The system's refusal of a step: text, then ": " and the system's words for failure.
StepResult systemRefusal(const platform::SystemResult& failure, const std::string& text);

// Replaces path with text durably (common/durable_file.h); readableByOthers: mode 0644 whatever
// the umask, else by its owner alone. what: the refusal's line, to which the system's words are
// added.
StepResult writeDurably(const std::string& path, const std::string& text, bool readableByOthers,
                        const std::string& what);
// The marker name in folder holding text, durable with its folder; what: the refusal's line.
StepResult writeMarker(const std::string& folder, const std::string& name, const std::string& text,
                       const std::string& what);
// Makes folder and its parents.
StepResult makeFolder(const std::string& folder);

}  // namespace spool
