/*
 * Saves a variable's old value, sets or unsets it, and on destruction restores the old value, or
 * unsets the variable if it had none.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

#include "tests/support/process.h"

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  hadValue_ = old != nullptr;
  // Copied at once, since setting the variable can invalidate getenv's pointer.
  if (hadValue_) old_ = old;
  if (value != nullptr) {
    setEnvironment(name, value);
  } else {
    unsetEnvironment(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (hadValue_) {
    setEnvironment(name_.c_str(), old_.c_str());
  } else {
    unsetEnvironment(name_.c_str());
  }
}
