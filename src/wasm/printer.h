// The module in the WebAssembly text format: every section, one instruction
// per line, nested blocks indented.
#pragma once

#include "wasm/error.h"
#include "wasm/module.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvel::wasm {

std::string print(const Module& module);
// Decodes and validates `bytes` with a private engine, then prints them.
std::expected<std::string, Error> print(std::span<const uint8_t> bytes);

} // namespace orvel::wasm
