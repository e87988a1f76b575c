/*
 * Tests that an error's detailed text lists its context chain, outermost message first, and that a
 * stack backtrace is captured only if ORVEL_BACKTRACE is set when the error is made. With one
 * cause, the cause is shown plain under "Caused by:". With two or more, each is numbered from 0.
 */
#include "utils/error.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(Error, DetailedListsTheCauses) {
  unsetenv("ORVEL_BACKTRACE");
  Error inner = Error::make("trap: out of bounds");
  EXPECT_EQ(inner.detailed(), "trap: out of bounds");
  EXPECT_EQ(inner.context("call failed").detailed(),
            "call failed\n\nCaused by:\n    trap: out of bounds");
  EXPECT_EQ(inner.context("call failed").context("run failed").detailed(),
            "run failed\n\nCaused by:\n    0: call failed\n    1: trap: out of bounds");
}

TEST(Error, BacktraceOnlyWhenAsked) {
  unsetenv("ORVEL_BACKTRACE");
  EXPECT_TRUE(Error::make("x").backtrace.empty());
  setenv("ORVEL_BACKTRACE", "1", 1);
  Error error = Error::make("x");
  // The variable is cleared right after the error is made, yet the backtrace stays filled, so it
  // is taken when the error is created. Later tests also start with the variable unset.
  unsetenv("ORVEL_BACKTRACE");
  EXPECT_FALSE(error.backtrace.empty());
  EXPECT_EQ(error.detailed().rfind("x\n\nStack backtrace:\n0: ", 0), 0u) << error.detailed();
}

} // namespace
} // namespace orvel
