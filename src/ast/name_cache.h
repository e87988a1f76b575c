// The symbols of one parse, looked up by their text in an open-addressing
// table, so that most identifiers skip the process-wide interner and its lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "utils/symbol.h"

namespace orvel::ast {

class NameCache {
public:
  // Symbol::new_(name), remembered while the cache lives.
  Symbol intern(std::string_view name);

private:
  // A name of up to kInlineText bytes is kept in its entry, so that a hit
  // reads the entry and nothing else; a longer one is compared with the
  // symbol's text.
  static constexpr std::size_t kInlineText = 18;
  static constexpr std::uint8_t kLongName = 0xff;
  struct Entry {
    std::uint32_t hash = 0; // the low bits of the name's hash
    bool used = false;
    std::uint8_t length = 0;
    char text[kInlineText] = {};
    Symbol symbol;
  };
  static_assert(sizeof(Entry) == 32);

  static bool holds(const Entry& entry, std::string_view name);
  void grow();

  std::vector<Entry> entries_ = std::vector<Entry>(1024);
  std::size_t used_ = 0;
};

} // namespace orvel::ast
