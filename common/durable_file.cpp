#include "common/durable_file.h"

namespace {

StepResult systemRefusal(const std::string& text) {
  const int error = platform::lastSystemError();
  return StepResult::systemError(error, text, platform::systemErrorText(error));
}

// A new file for the temporary content: owner-only with a unique name, or, readable by others,
// named after this process (an earlier one of the same name is a leftover of this process's
// number and is removed first).
platform::FileHandle createTemporary(const std::string& path, const DurableReplaceOptions& options,
                                     std::string* temporary) {
  if (!options.readableByOthers) {
    return platform::createUniqueFile(path + options.temporaryInfix, temporary);
  }
  *temporary = path + options.temporaryInfix + std::to_string(platform::processId());
  platform::removeFile(temporary->c_str());
  return platform::createNewFile(temporary->c_str());
}

// Writes text to the open temporary file, makes it durable and closes it.
StepResult writeTemporary(platform::FileHandle file, const std::string& temporary,
                          std::string_view text, const DurableReplaceOptions& options) {
  StepResult result;
  if (options.readableByOthers && !platform::makeReadableByAll(file)) {
    result = systemRefusal("cannot make " + temporary + " readable by others");
  }
  if (result.ok() && options.prepare) result = options.prepare(file, temporary);
  if (result.ok() && !platform::writeAll(file, text.data(), text.size())) {
    result = systemRefusal("cannot write " + temporary);
  }
  if (result.ok() && !platform::syncFile(file)) result = systemRefusal("cannot flush " + temporary);
  if (!platform::closeFile(file) && result.ok())
    result = systemRefusal("cannot write " + temporary);
  return result;
}

}  // namespace

StepResult replaceFileDurably(const std::string& path, std::string_view text,
                              const DurableReplaceOptions& options) {
  std::string temporary;
  const platform::FileHandle file = createTemporary(path, options, &temporary);
  if (file == platform::kNoFile) return systemRefusal("cannot create a file beside " + path);
  StepResult result = writeTemporary(file, temporary, text, options);
  if (result.ok() && options.check) result = options.check(temporary);
  if (result.ok() && !platform::replaceFile(temporary, path)) {
    result = systemRefusal("cannot replace " + path);
  }
  if (!result.ok()) platform::removeFile(temporary.c_str());
  return result;
}
