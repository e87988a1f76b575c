// Writes the sample modules for the external check into DIR: valid/N.wasm
// with our printed text valid/N.wat, invalid/N.wasm, and invalid-v8/N.wasm
// for invalid modules that only V8 is expected to reject.
#include "samples.h"

#include "wasm/printer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string_view view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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
  return 0;
}
