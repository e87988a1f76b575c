#include "ast/name_cache.h"

namespace orvel::ast {
namespace {

// FNV-1a: identifiers are short.
std::uint64_t hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name)
    h = (h ^ c) * 1099511628211ull;
  return h ^ (h >> 29);
}

} // namespace

Symbol NameCache::intern(std::string_view name) {
  std::uint64_t h = hash(name);
  std::size_t mask = entries_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Entry& entry = entries_[i];
    if (entry.hash == h && entry.name == name) return entry.symbol;
    if (!entry.name.empty()) continue;
    entry = Entry{h, name, Symbol::new_(name)};
    Symbol symbol = entry.symbol;
    if (++used_ * 2 > entries_.size()) grow();
    return symbol;
  }
}

void NameCache::grow() {
  std::vector<Entry> old(entries_.size() * 2);
  old.swap(entries_);
  std::size_t mask = entries_.size() - 1;
  for (const Entry& entry : old) {
    if (entry.name.empty()) continue;
    std::size_t i = entry.hash & mask;
    while (!entries_[i].name.empty())
      i = (i + 1) & mask;
    entries_[i] = entry;
  }
}

} // namespace orvel::ast
