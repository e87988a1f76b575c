// Reading the binary format: a cursor over the module's bytes with a sticky
// error. After the first failure every read returns zero and the cursor sits
// at its end, so loops stop; callers check `ok()` where they must not go on.
#pragma once

#include "wasm/types.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::wasm {

class Reader {
public:
  // The whole module; `error` receives the first failure.
  Reader(std::span<const uint8_t> bytes, std::optional<std::string>& error)
      : base_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.size()), error_(&error) {
  }

  bool ok() const { return !error_->has_value(); }
  bool at_end() const { return pos_ == end_; }
  size_t remaining() const { return size_t(end_ - pos_); }
  uint32_t offset() const { return uint32_t(pos_ - base_); }

  // Records `message` at the current offset (unless an error is recorded
  // already) and moves to the end.
  void fail(std::string_view message) { fail_at(offset(), message); }
  void fail_at(uint32_t offset, std::string_view message);
  // Records `message` as it is (it names its own place).
  void fail_plain(std::string message);

  uint8_t u8();
  uint32_t u32();     // unsigned LEB128, at most 5 bytes
  int32_t s32();      // signed LEB128, at most 5 bytes
  int64_t s33();      // signed LEB128 of 33 bits (heap types, block types)
  uint32_t fixed32(); // 4 bytes, little-endian
  std::string_view name();
  // A count of items that each take at least `min_size` bytes: fails when
  // the remaining bytes cannot hold them.
  uint32_t count(std::string_view what, size_t min_size = 1);
  // The next `size` bytes, taken as they are.
  std::span<const uint8_t> take(uint32_t size);
  // A reader over the next `size` bytes (this one moves past them).
  Reader sub(uint32_t size);
  uint8_t peek() const { return pos_ < end_ ? *pos_ : 0; }
  // Whether the bytes that follow start with `bytes`.
  bool next_is(std::span<const uint8_t> bytes) const {
    return remaining() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), pos_);
  }
  // The bytes from `offset` (of a read before) to the cursor.
  std::span<const uint8_t> bytes_from(uint32_t offset) const { return {base_ + offset, pos_}; }

private:
  Reader(const uint8_t* base, const uint8_t* pos, const uint8_t* end,
         std::optional<std::string>* error)
      : base_(base), pos_(pos), end_(end), error_(error) {}
  uint64_t leb(unsigned max_bits, bool is_signed);

  const uint8_t* base_;
  const uint8_t* pos_;
  const uint8_t* end_;
  std::optional<std::string>* error_;
};

// Type immediates. `types` are the module's types visible at this point;
// `defining` marks a type definition, which sees the types before it.
// Concrete heap types come back canonical.
HeapType read_heap_type(Reader& in, std::span<const DefType* const> types, bool defining = false);
ValType read_val_type(Reader& in, std::span<const DefType* const> types, bool defining = false);
// The value type whose first byte `code` is already read.
ValType val_type_from(Reader& in, uint8_t code, std::span<const DefType* const> types,
                      bool defining = false);

} // namespace orvel::wasm
