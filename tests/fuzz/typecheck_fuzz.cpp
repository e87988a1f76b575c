// Fuzzes parsing and type checking: a program the parser accepts must be
// checked into typed IR that prints, or be rejected with a diagnostic whose
// label lies inside the text, and never crash. Runs on the pipeline's large
// stack, as the driver does.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ast/parse.h"
#include "tir/print.h"
#include "tir/tcx.h"
#include "utils/large_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvel::ast::Input input{std::string(reinterpret_cast<const char*>(data), size), "fuzz.orv"};
  orvel::utils::run_with_large_stack([&] {
    auto ast = orvel::ast::parse(input);
    if (!ast) return;
    auto checked = orvel::tir::typecheck(*ast);
    if (!checked) {
      for (const auto& label : checked.error().labels)
        if (label.offset + label.length > size) __builtin_trap();
      return;
    }
    std::ostringstream text;
    text << checked->second;
  });
  return 0;
}
