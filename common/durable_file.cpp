#include "common/durable_file.h"

namespace {

StepResult systemRefusal(const platform::SystemResult& failure, const std::string& text) {
  return StepResult::systemError(failure.error(), text, failure.text());
}

// A new file for the temporary content: owner-only with a unique name, or, readable by others,
// named after this process (an earlier one of the same name is a leftover of this process's
// number and is removed first).
platform::FileHandle createTemporary(const std::string& path, const DurableReplaceOptions& options,
                                     std::string* temporary, platform::SystemResult* failure) {
  if (!options.readableByOthers) {
    return platform::createUniqueFile(path + options.temporaryInfix, temporary, failure);
  }
  *temporary = path + options.temporaryInfix + std::to_string(platform::processId());
  platform::removeFile(temporary->c_str());
  return platform::createNewFile(temporary->c_str(), failure);
}

// Writes text to the open temporary file, makes it durable and closes it.
StepResult writeTemporary(platform::FileHandle file, const std::string& temporary,
                          std::string_view text, const DurableReplaceOptions& options) {
  StepResult result;
  if (options.readableByOthers) {
    if (platform::SystemResult made = platform::makeReadableByAll(file); !made) {
      result = systemRefusal(made, "cannot make " + temporary + " readable by others");
    }
  }
  if (result.ok() && options.prepare) result = options.prepare(file, temporary);
  if (result.ok()) {
    if (platform::SystemResult written = platform::writeAll(file, text.data(), text.size());
        !written) {
      result = systemRefusal(written, "cannot write " + temporary);
    }
  }
  if (result.ok()) {
    if (platform::SystemResult synced = platform::syncFile(file); !synced) {
      result = systemRefusal(synced, "cannot flush " + temporary);
    }
  }
  if (platform::SystemResult closed = platform::closeFile(file); !closed && result.ok()) {
    result = systemRefusal(closed, "cannot write " + temporary);
  }
  return result;
}

}  // namespace

StepResult replaceFileDurably(const std::string& path, std::string_view text,
                              const DurableReplaceOptions& options) {
  std::string temporary;
  platform::SystemResult created;
  const platform::FileHandle file = createTemporary(path, options, &temporary, &created);
  if (file == platform::kNoFile)
    return systemRefusal(created, "cannot create a file beside " + path);
  StepResult result = writeTemporary(file, temporary, text, options);
  if (result.ok() && options.check) result = options.check(temporary);
  if (result.ok()) {
    if (platform::SystemResult replaced = platform::replaceFile(temporary, path); !replaced) {
      result = systemRefusal(replaced, "cannot replace " + path);
    }
  }
  if (!result.ok()) platform::removeFile(temporary.c_str());
  return result;
}
