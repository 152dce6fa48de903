// Golden files: the expected bytes of a run's standard output (NAME.out) and recalculation list
// (NAME.list), kept in tests/golden/ and compared byte for byte. A golden file is the system's
// contract written down once; changing one is a deliberate change that its diff shows.
//
// With TARVEK_WRITE_GOLDEN=1 in the environment, matchesGolden writes actual into the file instead
// of comparing (and succeeds), so that a deliberate change can be made and reviewed with git diff.
#pragma once

#include <string>

#include "gtest/gtest.h"

// Whether actual equals the bytes of tests/golden/name; on a difference, the message shows where.
testing::AssertionResult matchesGolden(const std::string& actual, const std::string& name);
