/*
 * Interns names through a linear-probing table. intern hashes the name and walks the slots from
 * the hash's low bits until it finds an entry holding the same text, or the first unused slot,
 * which it fills with a new symbol. holds decides a match from the inline copy or from the
 * symbol's text. grow rehashes the table once more than half of its slots are used.
 */
#include "ast/name_cache.h"

#include <cstring>

#include "utils/probe_table.h"

namespace orvel::ast {
namespace {

// FNV-1a (identifiers are short), then a multiplicative mix for the low bits
// that pick the slot.
std::uint32_t hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name)
    h = (h ^ c) * 1099511628211ull;
  h *= 0x9e3779b97f4a7c15ull;
  // The high half of the mixed product is kept, because the multiply carries every input bit
  // upward into it.
  return static_cast<std::uint32_t>(h >> 32);
}

} // namespace

bool NameCache::holds(const Entry& entry, std::string_view name) {
  if (entry.length == kLongName) return entry.symbol.text() == name;
  return entry.length == name.size() && std::memcmp(entry.text, name.data(), name.size()) == 0;
}

Symbol NameCache::intern(std::string_view name) {
  std::uint32_t h = hash(name);
  // The mask works only for a power-of-two size (1024 at first). For example, h = 0x12345 with
  // 1024 slots starts probing at slot 0x345 and wraps from the last slot to slot 0.
  std::size_t mask = entries_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Entry& entry = entries_[i];
    // The stored hash is compared first, so most mismatching slots skip the text comparison.
    if (entry.hash == h && entry.used && holds(entry, name)) return entry.symbol;
    if (entry.used) continue;
    entry.hash = h;
    entry.used = true;
    entry.symbol = Symbol::new_(name);
    if (name.size() <= kInlineText) {
      entry.length = static_cast<std::uint8_t>(name.size());
      std::memcpy(entry.text, name.data(), name.size());
    } else {
      entry.length = kLongName;
    }
    // The symbol is copied before grow, which may reallocate entries_ and leave `entry` dangling.
    Symbol symbol = entry.symbol;
    // The load stays at most half. With 1024 slots, the 513th name makes 1026 > 1024 and triggers
    // a grow.
    if (++used_ * 2 > entries_.size()) grow();
    return symbol;
  }
}

void NameCache::grow() {
  utils::grow_probe_table(
      entries_, [](const Entry& e) { return e.used; }, [](const Entry& e) { return e.hash; });
}

} // namespace orvel::ast
