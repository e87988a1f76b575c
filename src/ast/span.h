// Byte ranges into the source text, and values paired with them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel {

// Offsets are bytes into the source text; length assumes start <= end, since the unsigned
// subtraction would wrap otherwise. Example: {3, 8} has length 5.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t length() const { return end - start; }
  std::string debug() const {
    return "Span { start: " + std::to_string(start) + ", end: " + std::to_string(end) + " }";
  }
  friend bool operator==(Span, Span) = default;
};

// debug only compiles for a T that has its own debug() member.
template <typename T> struct Spanned {
  Span span;
  T value;

  std::string debug() const {
    return "Spanned { span: " + span.debug() + ", value: " + value.debug() + " }";
  }
};

// ordered_json keeps insertion order, so the object always reads start before end.
inline void to_json(nlohmann::ordered_json& json, Span span) {
  json = nlohmann::ordered_json::object();
  json["start"] = span.start;
  json["end"] = span.end;
}

} // namespace orvel
