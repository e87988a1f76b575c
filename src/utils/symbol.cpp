#include "utils/symbol.h"

#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace orvel {
namespace {

struct Interner {
  std::mutex lock;
  std::unordered_set<std::string> texts; // nodes are stable: handles point into them
};

Interner& interner() {
  static Interner* table = new Interner; // never freed: symbols outlive every static
  return *table;
}

} // namespace

Symbol Symbol::new_(std::string_view text) {
  Interner& table = interner();
  std::lock_guard guard(table.lock);
  auto it = table.texts.find(std::string(text));
  if (it == table.texts.end()) it = table.texts.emplace(text).first;
  return Symbol(&*it);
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
