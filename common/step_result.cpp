/*
 * Takes the cause from the C library's strerror text for error.
 */
#include "common/step_result.h"

#include <cstring>

StepResult StepResult::systemError(int error, std::string text) {
  return StepResult(Source::kSystem, error, std::move(text), std::strerror(error));
}
