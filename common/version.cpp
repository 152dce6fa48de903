#include "common/version.h"

// TARVEK_VERSION and TARVEK_GIT_DESCRIBE, written at build time (cmake/describe_version.cmake).
#include "version.inc"

const char* tarvekVersion() {
  static constexpr bool kFromCheckout = sizeof TARVEK_GIT_DESCRIBE > 1;
  return kFromCheckout ? TARVEK_VERSION " (git " TARVEK_GIT_DESCRIBE ")" : TARVEK_VERSION;
}
