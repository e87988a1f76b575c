/*
 * Keeps one mutex-guarded table of interned texts for the whole process, so each distinct text
 * gets one stable string and a Symbol is just that string's address. The escaping used for debug
 * output is here too.
 */
#include "utils/symbol.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "utils/probe_table.h"

namespace orvel {
namespace {

// The interned texts, found through an open-addressing table of their hashes.
class Interner {
public:
  const std::string* intern(std::string_view text) {
    std::lock_guard guard(lock_);
    std::size_t hash = std::hash<std::string_view>{}(text);
    // Linear probing starts at the hash and wraps with a mask, which needs the slot count to be a
    // power of two, as the initial 1024 is.
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.text) {
        slot = Slot{hash, &texts_.emplace_back(text)};
        // The pointer is read before growing, since growth may move the slots and leave slot
        // dangling. Keeping at most half the slots full ensures a probe always reaches a free one.
        const std::string* added = slot.text;
        if (texts_.size() * 2 > slots_.size())
          utils::grow_probe_table(
              slots_, [](const Slot& s) { return s.text != nullptr; },
              [](const Slot& s) { return s.hash; });
        return added;
      }
      if (slot.hash == hash && *slot.text == text) return slot.text;
    }
  }

private:
  struct Slot {
    std::size_t hash;
    const std::string* text; // null: a free slot
  };

  std::mutex lock_;
  std::deque<std::string> texts_; // stable: handles point at these
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
};

Interner& interner() {
  static Interner* table = new Interner; // never freed: symbols outlive every static
  return *table;
}

} // namespace

Symbol Symbol::new_(std::string_view text) {
  return Symbol(interner().intern(text));
}

Symbol::Symbol() {
  static const std::string* const EMPTY = new_("").entry_;
  entry_ = EMPTY;
}

Symbol Symbol::main() {
  static const Symbol MAIN = new_("main");
  return MAIN;
}

std::string Symbol::debug() const {
  return "Symbol(" + debug_string(text()) + ")";
}

std::ostream& operator<<(std::ostream& out, Symbol symbol) {
  return out << symbol.text();
}

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

} // namespace orvel
