/*
 * Tests the log filter, a comma-separated list of directives. Each directive is a bare level, a
 * target=level pair, or a bare target, which enables all levels. A target matches itself and its
 * ::-separated descendants, but not other names that merely share its prefix. The most specific
 * matching directive wins, whatever its place in the list. Levels parse regardless of case, and an
 * unknown level is ignored. An empty filter enables errors only. ORVEL_LOG evaluates its arguments
 * only when the record is enabled.
 */
#include "utils/log.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel::log {
namespace {

TEST(Log, Filter) {
  struct Case {
    const char* filter;
    const char* target;
    Level level;
    bool enabled;
  } cases[] = {
      {"", "orvel", Level::Error, true},
      {"", "orvel", Level::Warn, false},
      {"debug", "orvel::rt", Level::Debug, true},
      {"debug", "orvel::rt", Level::Trace, false},
      {"orvel=debug", "orvel", Level::Debug, true},
      {"orvel=debug", "orvel::bc::taint", Level::Debug, true},
      {"orvel=debug", "orvelish", Level::Error, false},
      {"orvel=debug", "other", Level::Error, false},
      {"orvel=debug,orvel::bc=trace", "orvel::bc::escape", Level::Trace, true},
      {"orvel=debug,orvel::bc=trace", "orvel::rt", Level::Trace, false},
      {"orvel::bc=trace,orvel=off", "orvel::bc::escape", Level::Trace, true},
      {"orvel::bc=trace,orvel=off", "orvel", Level::Error, false},
      {"trace,orvel::rt=warn", "orvel::rt", Level::Info, false},
      {"trace,orvel::rt=warn", "orvel", Level::Trace, true},
      {"orvel::rt", "orvel::rt", Level::Trace, true},
      {"orvel=DEBUG", "orvel", Level::Debug, true},
      {"orvel=loud", "orvel", Level::Error, true}, // an ignored directive leaves the default
      {"off", "orvel", Level::Error, false},
  };
  for (const Case& c : cases) {
    // Each case sets its whole filter before the query.
    set_filter(c.filter);
    EXPECT_EQ(enabled(c.target, c.level), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(Log, TextIsBuiltOnlyWhenEnabled) {
  set_filter("orvel=info");
  int formatted = 0;
  auto count = [&] { return ++formatted; };
  // count() is a format argument. Debug is below info here, so formatted staying 0 shows the
  // arguments were never evaluated.
  ORVEL_LOG("orvel", Debug, "{}", count());
  EXPECT_EQ(formatted, 0);
  testing::internal::CaptureStderr();
  ORVEL_LOG("orvel", Info, "record {}", count());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(formatted, 1);
  EXPECT_NE(err.find("record 1"), std::string::npos) << err;
  // The stderr record carries its target as well as the message.
  EXPECT_NE(err.find("orvel"), std::string::npos) << err;
}

} // namespace
} // namespace orvel::log
