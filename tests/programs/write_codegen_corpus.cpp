// write_codegen_corpus OUT DIR...: compiles every DIR/*.orv program at both
// optimisation levels, registers its functions in a runtime with JIT
// disabled and generates a module for every function with the runtime's
// import list. Every module must pass our decoder and validator; it is
// written, with our printed text, as OUT/valid/NAME.wasm and NAME.wat for
// the external check (tests/wasm/external_check.mjs), which finds the other
// directories it reads empty. Functions that code generation declines are
// listed, not failed. Exit status 1 on any failure.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ast/parse.h"
#include "bc/analyze.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "codegen/codegen.h"
#include "interp/interp.h"
#include "rt/runtime.h"
#include "tir/tcx.h"
#include "utils/large_stack.h"
#include "wasm/engine.h"
#include "wasm/module.h"
#include "wasm/printer.h"

namespace {

using namespace orvel;
namespace fs = std::filesystem;

struct Tally {
  int modules = 0, declined = 0, failures = 0;
};

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file name for the module of `function`: letters, digits, '_' and '-'.
std::string module_name(const fs::path& source, bc::OptLevel level, std::size_t index,
                        Symbol function) {
  std::string name = source.parent_path().filename().string() + "-" + source.stem().string() +
                     "-O" + std::string(bc::opt_level_text(level)) + "-" + std::to_string(index) +
                     "-" + std::string(function.text());
  std::ranges::replace_if(
      name, [](char c) { return !std::isalnum(c) && c != '-'; }, '_');
  return name;
}

// The program of `source` through the pipeline's compile stages, or nothing
// (with a message) when one fails.
std::optional<std::pair<tir::Tcx, bc::Program>> compile(const fs::path& source,
                                                        bc::OptLevel level) {
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", source.c_str(), message.c_str());
    return std::nullopt;
  };
  auto input = ast::read(source);
  if (!input) return fail(input.error().message);
  auto tree = ast::parse(*input);
  if (!tree) return fail(tree.error().message);
  auto checked = tir::typecheck(*tree);
  if (!checked) return fail(checked.error().message);
  auto& [tcx, typed] = *checked;
  bc::Program program = bc::lower(tcx, std::move(typed));
  if (auto analyzed = bc::analyze(tcx, program); !analyzed) return fail(analyzed.error().message);
  bc::optimize(tcx, program, level);
  return std::pair{std::move(tcx), std::move(program)};
}

// Generates, checks and writes the module of every function of `source`.
void check(const fs::path& source, bc::OptLevel level, const fs::path& out, Tally& tally) {
  auto compiled = compile(source, level);
  if (!compiled) {
    ++tally.failures;
    return;
  }
  auto& [tcx, program] = *compiled;
  auto runtime = rt::Runtime::new_(std::move(tcx), /*disable_jit=*/true, rt::make_interpreter());
  if (!runtime || !runtime->register_(program)) {
    std::fprintf(stderr, "%s: registration failed\n", source.c_str());
    ++tally.failures;
    return;
  }
  std::shared_ptr<const rt::ImportList> imports = runtime->imports();
  for (std::size_t i = 0; i < program.functions.size(); ++i) {
    const bc::Function& function = program.functions[i];
    std::string name = module_name(source, level, i, function.name);
    auto bytes = rt::codegen(runtime->tcx(), function, *imports);
    if (!bytes) {
      std::printf("%s: no translation: %s\n", name.c_str(), bytes.error().c_str());
      ++tally.declined;
      continue;
    }
    ++tally.modules;
    wasm::Engine engine;
    auto text = wasm::print(*bytes);
    if (auto module = wasm::Module::compile(engine, *bytes); !module || !text) {
      std::fprintf(stderr, "%s: invalid module: %s\n", name.c_str(),
                   (module ? text.error() : module.error()).message.c_str());
      ++tally.failures;
    }
    write(out / (name + ".wasm"), {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (text) write(out / (name + ".wat"), *text);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_codegen_corpus OUT DIR...\n");
    return 2;
  }
  fs::path out = argv[1];
  for (const char* sub : {"valid", "invalid", "invalid-v8", "mutants/accepted", "mutants/rejected"})
    fs::create_directories(out / sub);
  std::vector<fs::path> sources;
  for (int i = 2; i < argc; ++i)
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[i]))
      if (entry.path().extension() == ".orv") sources.push_back(entry.path());
  std::ranges::sort(sources);
  Tally tally;
  utils::run_with_large_stack([&] {
    for (const fs::path& source : sources)
      for (bc::OptLevel level : {bc::OptLevel::O0, bc::OptLevel::O1})
        check(source, level, out / "valid", tally);
  });
  std::printf("%d modules from %zu programs, %d functions without translation, %d failures\n",
              tally.modules, sources.size(), tally.declined, tally.failures);
  return tally.failures ? 1 : 0;
}
