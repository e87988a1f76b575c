// Modules written with the encoder for the tests and the external check:
// valid ones covering every instruction the sink writes, invalid ones with a
// part of the error our validator gives, and forms we do not support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::wasm::samples {

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string error;             // invalid samples: a part of our message
  bool binaryen_accepts = false; // an invalid module Binaryen's validator lets pass
};

std::vector<Sample> valid();
// Modules every validator must reject.
std::vector<Sample> invalid();
// Modules that other validators accept and this layer rejects: forms it does
// not support, and data outside the memory (elsewhere a failure to
// instantiate).
std::vector<Sample> rejected_by_us_only();

// A module of `count` functions of realistic size (the benchmark's input).
std::vector<uint8_t> many_functions(uint32_t count);

} // namespace orvel::wasm::samples
