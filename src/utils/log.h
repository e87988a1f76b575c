// The logging facade: one spdlog logger per target, records on stderr,
// filtered by ORVEL_LOG ("level" or "target=level" directives, comma
// separated; a target matches itself and its "::" descendants, the longest
// match wins; unset means error only).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvel::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

// Reads ORVEL_LOG; called once at start-up (later calls re-read it). A
// directive with an unknown level is ignored, with a warning on stderr.
void init_from_environment();
// Replaces the filter; returns the directives ignored for an unknown level.
std::vector<std::string> set_filter(std::string_view directives);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view text);
// A warning users should see without asking: written at level warn wherever
// the filter shows errors (so by default too).
void warn_by_default(std::string_view target, std::string_view text);

} // namespace orvel::log

// Logs a record whose text is formatted only when the level is enabled.
#define ORVEL_LOG(target, level, ...)                                                              \
  do {                                                                                             \
    if (::orvel::log::enabled(target, ::orvel::log::Level::level))                                 \
      ::orvel::log::write(target, ::orvel::log::Level::level, ::fmt::format(__VA_ARGS__));         \
  } while (0)
