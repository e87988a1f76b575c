// Writes an Orvel source and a Lua source of the same shape, each at least
// the given size: many small functions whose bodies are nested arithmetic
// expressions, let bindings, conditionals, loops and calls of earlier
// functions. The expressions are spelled the same in both languages.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace {

// Concatenates the pieces in order, so `function()` can assemble each line from literal text and
// generated expressions.
void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    out += part;
}

// The fixed seed 12345 makes the same size argument produce identical files. `functions` counts
// the functions emitted so far and bounds which ones may be called.
struct Generator {
  std::mt19937 random{12345};
  int functions = 0;

  // Returns a value in [0, n) taken from the generator's next output; n must be positive.
  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string expr(int depth) {
    static const char* const kVars[] = {"a", "b", "x", "y"};
    static const char* const kOps[] = {" + ", " - ", " * ", " / "};
    // Below depth 0, and with a 1 in 4 chance at any level, the result is a leaf: one of four
    // variables or an integer from 0 to 999.
    if (depth == 0 || pick(4) == 0) {
      return pick(2) ? kVars[pick(4)] : std::to_string(pick(1000));
    }
    std::string out;
    switch (pick(3)) {
    case 0:
      out.append("(")
          .append(expr(depth - 1))
          .append(kOps[pick(4)])
          .append(expr(depth - 1))
          .append(")");
      break;
    // The operands are left unparenthesised, so each language's own operator precedence decides
    // how they group.
    case 1: out.append(expr(depth - 1)).append(kOps[pick(4)]).append(expr(depth - 1)); break;
    default:
      // Calls may only target earlier functions. With none yet, as in f0, this falls back to a
      // smaller expression.
      if (functions == 0) return expr(depth - 1);
      out.append("f").append(std::to_string(pick(functions))).append("(").append(expr(depth - 1));
      out.append(", ").append(expr(depth - 1)).append(")");
    }
    return out;
  }

  void function(std::string& orvel, std::string& lua) {
    std::string name = "f";
    name += std::to_string(functions);
    // Each expression string is generated once and put into both outputs, so both files share the
    // same expressions.
    std::string x = expr(4), y = expr(4), z = expr(5), w = expr(3);
    append(orvel, {"fn ", name, "(a: int, b: int) -> int {\n", "  let x = ", x, " in\n",
                   "  let y = ", y, " in\n", "  while x < y { x := x + ", w, " };\n",
                   "  if x < y { x } else { ", z, " }\n}\n\n"});
    append(lua, {"function ", name, "(a, b)\n", "  local x = ", x, "\n", "  local y = ", y, "\n",
                 "  while x < y do x = x + ", w, " end\n", "  if x < y then return x else return ",
                 z, " end\nend\n\n"});
    // The counter is only incremented after both texts are written, so a body never calls its own
    // function.
    ++functions;
  }
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MEGABYTES OUT.orv OUT.lua\n", argv[0]);
    return 2;
  }
  // Converts megabytes to bytes, for example "3" becomes 3 145 728.
  std::size_t target = std::strtoul(argv[1], nullptr, 10) << 20;
  Generator gen;
  std::string orvel, lua;
  // Whole functions are added until both texts reach the target, so each file ends somewhat above
  // it.
  while (orvel.size() < target || lua.size() < target)
    gen.function(orvel, lua);
  std::ofstream(argv[2], std::ios::binary) << orvel;
  std::ofstream(argv[3], std::ios::binary) << lua;
  std::printf("%d functions: %zu bytes of Orvel, %zu bytes of Lua\n", gen.functions, orvel.size(),
              lua.size());
}
