// The system's errors, as the functions of this layer return them.
//
// Failures: a call of this layer that can fail returns a SystemResult (or, when it returns a file
// or a count, fills the SystemResult that its caller passes): done, or the system's error that
// made it fail, taken by the call itself at the failure (errno on POSIX, GetLastError() on
// Windows). Nothing outside this layer reads the system's last error, which any later call may
// have changed.
#pragma once

#include <string>

namespace platform {

std::string systemErrorText(int error);
bool isNotFoundError(int error);       // no such file
bool isAlreadyExistsError(int error);  // the name is taken

class SystemResult {
 public:
  // Done.
  SystemResult() = default;
  // Failed with the system's error code error; 0 for a failure that the system gave no code for
  // (a write that wrote nothing).
  static SystemResult failed(int error) { return SystemResult(error); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The system's error code; 0 when done or when the system gave none.
  int error() const { return error_; }
  // The system's words for the error.
  std::string text() const {
    return error_ != 0 ? systemErrorText(error_) : failed_ ? "no reason given" : "";
  }
  bool isNotFound() const { return failed_ && isNotFoundError(error_); }
  bool isAlreadyExists() const { return failed_ && isAlreadyExistsError(error_); }

 private:
  explicit SystemResult(int error) : failed_(true), error_(error) {}

  bool failed_ = false;
  int error_ = 0;
};

// Fills *result with failure when result is given, for the calls that return a file or a count.
inline void tell(SystemResult* result, const SystemResult& failure) {
  if (result != nullptr) *result = failure;
}

}  // namespace platform
