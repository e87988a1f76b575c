// The logging facade over spdlog: a target filter parsed from ORVEL_LOG and
// one logger per target, all writing to one stderr sink.
#include "utils/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace orvel::log {
namespace {

struct Directive {
  std::string target; // empty: every target
  Level level;
};

struct Filter {
  std::vector<Directive> directives;
  Level max = Level::Error;         // the highest level any directive enables
  std::vector<std::string> ignored; // the directives with an unknown level
};

struct State {
  std::shared_mutex lock;
  // Before any set_filter call, only errors are enabled, for every target.
  Filter filter{{{"", Level::Error}}, Level::Error, {}};
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink =
      std::make_shared<spdlog::sinks::stderr_sink_mt>();
  std::atomic<Level> max{Level::Error}; // read without the lock: the common "disabled" path
};

State& state() {
  static State* s = new State; // never freed: records may be written during exit
  return *s;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> NAMES[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto [name, level] : NAMES)
    if (lower == name) return level;
  return std::nullopt;
}

// "level", "target" (everything) or "target=level", comma separated; a
// directive with an unknown level is ignored. No directive: error only.
Filter parse_filter(std::string_view text) {
  // max starts at Off, the lowest Level, and rises with each accepted directive.
  Filter filter;
  filter.max = Level::Off;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty items from doubled or trailing commas are skipped.
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::optional<Level> level;
    std::string_view target;
    if (eq == std::string_view::npos) {
      level = parse_level(item);
      // A single word that is not a level names a target with every level: "parser" enables trace
      // for parser.
      if (!level) target = item, level = Level::Trace;
    } else {
      target = trim(item.substr(0, eq));
      // "parser = Debug" gives target parser at debug: both sides are trimmed of spaces and the
      // level is matched case-insensitively.
      level = parse_level(trim(item.substr(eq + 1)));
    }
    if (!level) {
      // The whole item, not just its level, is reported.
      filter.ignored.emplace_back(item);
      continue;
    }
    filter.directives.push_back({std::string(target), *level});
    filter.max = std::max(filter.max, *level);
  }
  // When no directive is valid, an unset ORVEL_LOG included, the default of error for every target
  // applies.
  if (filter.directives.empty()) {
    filter.directives = {{"", Level::Error}};
    filter.max = Level::Error;
  }
  return filter;
}

bool matches(std::string_view directive, std::string_view target) {
  // Otherwise "a::b" matches "a::b" and "a::b::c" but not "a::bc".
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
  case Level::Off: return spdlog::level::off;
  case Level::Error: return spdlog::level::err;
  case Level::Warn: return spdlog::level::warn;
  case Level::Info: return spdlog::level::info;
  case Level::Debug: return spdlog::level::debug;
  case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::off;
}

std::shared_ptr<spdlog::logger> logger_for(State& s, std::string_view target) {
  {
    // Most calls find an existing logger under the shared lock; the exclusive lock is taken only
    // to add one.
    std::shared_lock guard(s.lock);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  }
  std::unique_lock guard(s.lock);
  // Another thread may have added the logger between the two locks, so try_emplace keeps whichever
  // is already there.
  auto [it, added] = s.loggers.try_emplace(std::string(target));
  if (added) {
    it->second = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    it->second->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%fZ %l %n] %v", spdlog::pattern_time_type::utc));
    // The logger passes every level, leaving all filtering to enabled.
    it->second->set_level(spdlog::level::trace);
  }
  return it->second;
}

} // namespace

void init_from_environment() {
  const char* value = std::getenv("ORVEL_LOG");
  std::vector<std::string> ignored = set_filter(value ? value : "");
  if (ignored.empty()) return;
  std::string text = "Warning: ORVEL_LOG: ignored";
  for (std::size_t i = 0; i < ignored.size(); ++i)
    text += (i ? ", \"" : " \"") + ignored[i] + "\"";
  text += " (the levels are off, error, warn, info, debug and trace)\n";
  std::fputs(text.c_str(), stderr);
}

std::vector<std::string> set_filter(std::string_view directives) {
  State& s = state();
  std::unique_lock guard(s.lock);
  s.filter = parse_filter(directives);
  // This copy lets enabled reject a level above every directive without taking the lock.
  s.max.store(s.filter.max, std::memory_order_relaxed);
  // The ignored list is moved out; the stored filter keeps only its directives and max.
  return std::move(s.filter.ignored);
}

bool enabled(std::string_view target, Level level) {
  State& s = state();
  // Off is never enabled, even under an off directive.
  if (level == Level::Off || level > s.max.load(std::memory_order_relaxed)) return false;
  std::shared_lock guard(s.lock);
  const Directive* best = nullptr;
  for (const Directive& d : s.filter.directives)
    if (matches(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  // With no matching directive, for example only "parser=debug" and target "lexer", nothing is
  // enabled.
  return best && level <= best->level;
}

void write(std::string_view target, Level level, std::string_view text) {
  State& s = state();
  // write does not consult the filter; callers such as ORVEL_LOG check enabled first.
  logger_for(s, target)->log(to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
}

} // namespace orvel::log
