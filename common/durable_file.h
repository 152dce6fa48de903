// Replacing a file so that a reader, and the file after a crash, find the old file or the new one
// whole, never neither nor a part: the new content goes to a temporary file beside it, is made
// durable, and is renamed over the file, whose folder is then made durable too. The one way that
// the programs write a file that must not be seen half-written (the run's result, the settings
// file, the spool's records and metrics).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/step_result.h"
#include "platform/platform.h"

struct DurableReplaceOptions {
  // The temporary file is named after the file it replaces with this and an ending of the
  // platform layer's choice: PATH.tmp-XXXXXX.
  std::string temporaryInfix = ".tmp-";
  // The new file may be read by other accounts (mode 0644, whatever the umask), for a reader such
  // as a metrics collector under another account; otherwise its owner alone may read it.
  bool readableByOthers = false;
  // Called with the temporary file open and empty, before anything is written: a refusal stops
  // the replacement (for example, when the new file cannot be given the old one's owner).
  std::function<StepResult(platform::FileHandle file, const std::string& temporary)> prepare;
  // Called with the temporary file written, durable and closed, before it replaces the file: a
  // refusal stops the replacement (for example, when it does not read back as written).
  std::function<StepResult(const std::string& temporary)> check;
};

// Replaces the file at path with text as the paragraph above says. Done, or the system's refusal
// with one of the lines "cannot create a file beside PATH", "cannot write TEMPORARY", "cannot
// flush TEMPORARY", "cannot replace PATH" (or the refusal of prepare or check); the temporary file
// is then removed and the file at path is left as it was.
StepResult replaceFileDurably(const std::string& path, std::string_view text,
                              const DurableReplaceOptions& options = {});
