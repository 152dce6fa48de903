// The version of the programs, as the build recorded it.
#pragma once

// The project's version ("1.0.0"), followed, in a build made from a git checkout, by what
// `git describe` says about the commit: "1.0.0 (git 1753a0b-dirty)". Never empty.
const char* tarvekVersion();
