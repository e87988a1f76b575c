// Fuzzes Module::compile. An input that starts with the module header is
// compiled as it is; any other input edits one of the sample modules (first
// byte: which one; then pairs of a position and a byte to XOR in), so the
// fuzzer also explores modules that are almost valid. A compiled module must
// print, and its instruction lists must hold what a translator relies on.
#include "../wasm/samples.h"

#include "wasm/engine.h"
#include "wasm/module.h"
#include "wasm/printer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace orvel::wasm;

const std::vector<samples::Sample>& seeds() {
  static const std::vector<samples::Sample> all = samples::valid();
  return all;
}

std::vector<uint8_t> input_module(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 0x00 && data[1] == 0x61 && data[2] == 0x73 && data[3] == 0x6D)
    return {data, data + size};
  if (size == 0) return {};
  std::vector<uint8_t> bytes = seeds()[data[0] % seeds().size()].bytes;
  if (bytes.empty()) return bytes;
  for (size_t i = 1; i + 2 < size; i += 3) {
    size_t at = (size_t(data[i]) << 8 | data[i + 1]) % bytes.size();
    bytes[at] ^= data[i + 2];
  }
  return bytes;
}

void check(const Function& f) {
  const std::vector<Instr>& code = f.code;
  if (code.empty() || code.back().op != Op::End || code.back().opener() != kNoIndex)
    __builtin_trap();
  for (uint32_t i = 0; i < code.size(); ++i) {
    const Instr& in = code[i];
    if (in.height > f.max_height) __builtin_trap();
    if (in.is_opener() &&
        (in.end() >= code.size() || code[in.end()].op != Op::End || code[in.end()].opener() != i))
      __builtin_trap();
    if (in.is_branch() && in.target() != kNoIndex &&
        (in.target() >= i || !code[in.target()].is_opener()))
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = input_module(data, size);
  Engine engine;
  auto module = Module::compile(engine, bytes);
  if (!module) {
    if (module.error().message.empty()) __builtin_trap();
    return 0;
  }
  for (const Function& f : module->functions)
    check(f);
  if (print(*module).empty()) __builtin_trap();
  return 0;
}
