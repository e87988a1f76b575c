/*
 * Turns a compiled function's words back into text, one instruction a line. disassemble walks the
 * words from offset 0. It maps each instruction's first word, a handler offset, back to its Code
 * through a table sorted once from code_handlers(), and prints each operand by its kind letter. It
 * then moves on by one word plus the operand count, plus, for StructNew, one slot word per field
 * of the pool entry its first operand names.
 */
#include "wasm/internal/disasm.h"

#include "wasm/internal/interp.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace orvel::wasm {
namespace {

// The code of handler word `word`: each handler is one code's.
Code code_of(int32_t word) {
  // Built on the first call only, so every later lookup is a binary search over handler offsets.
  static const auto by_handler = [] {
    std::array<std::pair<int32_t, Code>, size_t(Code::Count)> pairs;
    const int32_t* handlers = code_handlers();
    for (size_t c = 0; c < pairs.size(); ++c)
      pairs[c] = {handlers[c], Code(c)};
    std::ranges::sort(pairs);
    return pairs;
  }();
  auto it = std::ranges::lower_bound(by_handler, std::pair(word, Code(0)));
  // A word that is no handler's offset means `at` is not at an instruction's start.
  if (it == by_handler.end() || it->first != word) fail("disassemble: no such handler");
  return it->second;
}

// Operand `k` of the instruction at `at`.
std::string operand(const std::vector<int32_t>& code, size_t at, size_t k, char kind) {
  int32_t word = code[at + 1 + k];
  switch (kind) {
  case 's': return fmt::format("s{}", word);
  // Branch offsets count from the instruction's first word, so the absolute target is printed: at
  // 10 with offset -4 prints @6.
  case 'j': return fmt::format("@{}", int64_t(at) + word);
  case 'p': {
    // A type pointer takes two words, low half first, rebuilt into 64 bits before it is read.
    uint64_t bits = uint32_t(word) | uint64_t(uint32_t(code[at + 2 + k])) << 32;
    return fmt::format("#{}", std::bit_cast<const DefType*>(bits)->id);
  }
  default: return fmt::format("{}", word);
  }
}

} // namespace

std::string disassemble(const CompiledFunc& func, const CompiledModule& module) {
  const std::vector<int32_t>& code = func.code;
  std::string out;
  for (size_t at = 0; at < code.size();) {
    Code c = code_of(code[at]);
    const CodeInfo& in = info(c);
    out += fmt::format("{}: {}", at, in.name);
    for (size_t k = 0; k < in.count(); ++k)
      if (in.kinds[k] != 'h') out += " " + operand(code, at, k, in.kinds[k]);
    // StructNew's field slots follow its fixed operands, and nothing in the instruction itself
    // says how many there are.
    size_t extra = c == Code::StructNew ? module.pool[size_t(code[at + 1])].count : 0;
    for (size_t k = 0; k < extra; ++k)
      out += " " + operand(code, at, in.count() + k, 's');
    out += "\n";
    at += 1 + in.count() + extra;
  }
  return out;
}

} // namespace orvel::wasm
