// Fuzzes the parse entry with arbitrary bytes: it must return a tree or a
// parse diagnostic whose label lies inside the text, and never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ast/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvel::ast::Input input{std::string(reinterpret_cast<const char*>(data), size), "fuzz.orv"};
  auto ast = orvel::ast::parse(input);
  if (!ast) {
    const auto& labels = ast.error().labels;
    if (labels.size() != 1 || labels[0].offset + labels[0].length > size) __builtin_trap();
  }
  return 0;
}
