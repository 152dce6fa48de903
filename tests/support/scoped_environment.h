// An environment variable set (or unset) for one test and restored afterwards.
#pragma once

#include <string>

class ScopedEnvironment {
 public:
  // Sets name to value; a null value unsets it.
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadValue_ = false;
};
