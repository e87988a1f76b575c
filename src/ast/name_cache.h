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
  // Symbol::new_(name), remembered while the cache lives; `name` must outlive it.
  Symbol intern(std::string_view name);

private:
  struct Entry {
    std::uint64_t hash;
    std::string_view name; // empty: a free slot
    Symbol symbol;
  };
  void grow();

  std::vector<Entry> entries_ = std::vector<Entry>(1024);
  std::size_t used_ = 0;
};

} // namespace orvel::ast
