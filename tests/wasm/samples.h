// Modules written with the encoder for the tests and the external check:
// valid ones covering every instruction the sink writes, invalid ones with a
// part of the error our validator gives, and forms we do not support.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel::wasm {
class Sink;
}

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

// The end of a loop over local 1 from 0 while below local 0: ++i, and back
// to the loop's start unless i reached n (the loop's end included).
void count_up(Sink& s);

// local 0 - k, then `self` called on it: `call self`, or given `ref_type`
// (the function's type) `ref.func self` and `call_ref`.
void call_self_on(Sink& s, int32_t k, uint32_t self, std::optional<uint32_t> ref_type = {});
// The body of fib(n) over local 0 (i32) -> i32, without the function's final
// end. Each recursive call is `call self`, or given `ref_type` (the
// function's type) `ref.func self` and `call_ref`.
void fib_body(Sink& s, uint32_t self, std::optional<uint32_t> ref_type = {});
// The body of count(n) = n == 0 ? 0 : 1 + count(n - 1), which nests n + 1
// activations, likewise.
void count_body(Sink& s, uint32_t self, std::optional<uint32_t> ref_type = {});

// The body of a function (x: i32) -> anyref with an anyref local 1 that picks
// an object by x: 1 a struct `point` {1, 0.0}, 2 a struct `other` {1, 2}, 3 an
// empty array of type `array`, anything else null.
void pick_object_body(Sink& s, uint32_t point, uint32_t other, uint32_t array);

} // namespace orvel::wasm::samples
