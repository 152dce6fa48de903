#include "spool/spool.h"

#include "gtest/gtest.h"
TEST(SpoolCommandTest, Placeholder) {}
