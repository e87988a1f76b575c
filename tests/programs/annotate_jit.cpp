// annotate_jit IN OUT: writes a copy of the Orvel source IN in which every
// function (top level or in an impl) carries the annotation "jit", inserted
// as "#[jit] " just before its "fn" on the same line. Functions that have it
// already keep their annotations as they are; a file that cannot be read as
// a program is copied unchanged. Exit status 1 when IN or OUT fails.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ranges>
#include <string>
#include <vector>

#include "ast/lexer.h"
#include "ast/parse.h"
#include "files.h"
#include "utils/panic.h"

namespace {

using namespace orvel;

void collect(const ast::Function& function, std::vector<std::size_t>& names) {
  bool jit = std::ranges::any_of(function.annots, [](const auto& a) { return a.name == "jit"; });
  if (!jit) names.push_back(function.name.span.start);
}

// The name offsets of the functions that lack the annotation, ascending.
std::vector<std::size_t> unannotated(const ast::Program& program) {
  std::vector<std::size_t> names;
  for (const ast::Item& item : program.items) {
    if (const auto* function = std::get_if<ast::Function>(&item)) collect(*function, names);
    if (const auto* impl = std::get_if<ast::Impl>(&item))
      for (const ast::Function& method : impl->methods)
        collect(method, names);
  }
  std::ranges::sort(names);
  return names;
}

// The text with "#[jit] " before the "fn" token that precedes each name.
std::string annotate(const std::string& text, const std::vector<std::size_t>& names) {
  std::string out;
  std::size_t copied = 0;
  ast::Lexer lexer(text);
  ast::Token previous{ast::Terminal::End, 0, 0};
  for (std::size_t name : names) {
    ast::Token token = lexer.next();
    for (; token.start != name; token = lexer.next()) {
      if (token.terminal == ast::Terminal::End) panic("function name not among the tokens");
      previous = token;
    }
    if (previous.terminal != ast::Terminal::FN) panic("function name not preceded by fn");
    out.append(text, copied, previous.start - copied).append("#[jit] ");
    copied = previous.start;
  }
  return out.append(text, copied);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: annotate_jit IN OUT\n");
    return 2;
  }
  std::ifstream probe(argv[1], std::ios::binary);
  if (!probe) {
    std::fprintf(stderr, "annotate_jit: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text = test_support::read_file(argv[1]);
  if (auto input = ast::read(argv[1]))
    if (auto tree = ast::parse(*input)) text = annotate(input->text, unannotated(tree->program));
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "annotate_jit: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
