// Interned names: one process-wide, locked table of texts that are never freed.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvel {

// A one-pointer handle to an interned text. Equality and hashing use identity;
// ordering compares the texts bytewise.
class Symbol {
public:
  // Interns `text` (the only way to make a Symbol).
  static Symbol new_(std::string_view text);
  // The empty text; a placeholder until assigned.
  Symbol();
  // The interned "main".
  static Symbol main();

  std::string_view text() const { return *entry_; }
  // Debug form: Symbol("text") with the text escaped as a string literal.
  std::string debug() const;

  friend bool operator==(Symbol a, Symbol b) { return a.entry_ == b.entry_; }
  friend std::strong_ordering operator<=>(Symbol a, Symbol b) {
    return a.text().compare(b.text()) <=> 0;
  }
  const void* identity() const { return entry_; }

private:
  explicit Symbol(const std::string* entry) : entry_(entry) {}
  const std::string* entry_;
};

std::ostream& operator<<(std::ostream& out, Symbol symbol);

// JSON form: a string holding the text (found by the JSON library through ADL).
template <typename Json> void to_json(Json& json, Symbol symbol) {
  json = std::string(symbol.text());
}

// The debug form of a string: double quotes, with quotes, backslashes and
// control characters escaped.
std::string debug_string(std::string_view text);

} // namespace orvel

template <> struct std::hash<orvel::Symbol> {
  std::size_t operator()(orvel::Symbol s) const noexcept {
    return std::hash<const void*>{}(s.identity());
  }
};
