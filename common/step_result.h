// What one step of a program came to: done, or why not.
//
// The steps whose failure the reader must learn about (loading the settings, connecting, reading
// the booking file, each step of the recalculation list, replacing a file such as the run's
// result or the settings file) return a StepResult and say nothing themselves; their caller
// reports it once, through the console (reportFailure in common/console.h, which writes the text),
// and decides what follows. The code says what failed in its source's terms:
// an errno value (or the platform's error code) for the system, a sqlcode for the database.
#pragma once

#include <string>
#include <utility>

class StepResult {
 public:
  // Who refused the step: nobody (done), the system, the database, one of the program's own rules
  // (a list that is the booking file), or another process that still holds what the step needs (a
  // list held by a run that is alive), a refusal that passes by itself when that process ends.
  enum class Source : unsigned char { kNone, kSystem, kDatabase, kRule, kBusy };

  // Done.
  StepResult() = default;

  // The system refused the step with errno value error. text: the whole diagnostic line, without
  // the program's prefix; the system's own words for error are the cause.
  static StepResult systemError(int error, std::string text);
  // The same with the system's words given: a platform error code and its text.
  static StepResult systemError(int error, std::string text, std::string cause) {
    return StepResult(Source::kSystem, error, std::move(text), std::move(cause));
  }
  // The database refused the step with sqlcode. cause: the database's reason, as shown.
  static StepResult databaseError(int sqlcode, std::string text, std::string cause) {
    return StepResult(Source::kDatabase, sqlcode, std::move(text), std::move(cause));
  }

  // A rule of the program refused the step; its code is 0.
  static StepResult refused(std::string text) {
    return StepResult(Source::kRule, 0, std::move(text), "");
  }

  // Another process, still alive, holds what the step needs; its code is 0. The same step taken
  // again after that process ends can succeed.
  static StepResult busy(std::string text) {
    return StepResult(Source::kBusy, 0, std::move(text), "");
  }

  bool ok() const { return source_ == Source::kNone; }
  // Whether the refusal passes by itself (busy).
  bool passesByItself() const { return source_ == Source::kBusy; }
  Source source() const { return source_; }
  // 0 when done or refused by a rule; otherwise the errno value or the sqlcode.
  int code() const { return code_; }
  // The diagnostic line; empty when done.
  const std::string& text() const { return text_; }
  // The system's or the database's own reason, without the step's words.
  const std::string& cause() const { return cause_; }

 private:
  StepResult(Source source, int code, std::string text, std::string cause)
      : source_(source), code_(code), text_(std::move(text)), cause_(std::move(cause)) {}

  Source source_ = Source::kNone;
  int code_ = 0;
  std::string text_;
  std::string cause_;
};
