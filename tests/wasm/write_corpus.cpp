// Writes the sample modules for the external check into DIR: valid/N.wasm
// with our printed text valid/N.wat, invalid/N.wasm, and invalid-v8/N.wasm
// for invalid modules that only V8 is expected to reject. Then mutants of
// the valid samples (one byte changed each) with our verdict: accepted/N.wasm,
// rejected/N.wasm with our message in rejected/N.txt.
#include "samples.h"

#include "wasm/engine.h"
#include "wasm/module.h"
#include "wasm/printer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string_view view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr int kMutants = 4000;

void write_mutants(const std::filesystem::path& dir) {
  using namespace orvel::wasm;
  std::filesystem::create_directories(dir / "accepted");
  std::filesystem::create_directories(dir / "rejected");
  std::vector<samples::Sample> seeds = samples::valid();
  std::mt19937 rng(777);
  for (int i = 0; i < kMutants; ++i) {
    std::vector<uint8_t> bytes = seeds[rng() % seeds.size()].bytes;
    size_t at = 8 + rng() % (bytes.size() - 8);
    bytes[at] = rng() % 4 == 0 ? uint8_t(rng()) : bytes[at] ^ uint8_t(1 << rng() % 8);
    Engine engine;
    auto module = Module::compile(engine, bytes);
    std::string name = std::to_string(i);
    write(dir / (module ? "accepted" : "rejected") / (name + ".wasm"), view(bytes));
    if (!module) write(dir / "rejected" / (name + ".txt"), module.error().message);
  }
}

} // namespace

int main(int argc, char** argv) {
  using namespace orvel::wasm;
  if (argc != 2) {
    std::fprintf(stderr, "usage: wasm_write_corpus DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "valid");
  std::filesystem::create_directories(dir / "invalid");
  std::filesystem::create_directories(dir / "invalid-v8");
  for (const samples::Sample& s : samples::valid()) {
    auto text = print(s.bytes);
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", s.name.c_str(), text.error().message.c_str());
      return 1;
    }
    write(dir / "valid" / (s.name + ".wasm"), view(s.bytes));
    write(dir / "valid" / (s.name + ".wat"), *text);
  }
  for (const samples::Sample& s : samples::invalid())
    write(dir / (s.binaryen_accepts ? "invalid-v8" : "invalid") / (s.name + ".wasm"),
          view(s.bytes));
  write_mutants(dir / "mutants");
  return 0;
}
