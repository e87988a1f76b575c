/*
 * Decodes the primitive fields of the binary format: bytes, LEB128 integers, little-endian words,
 * UTF-8 names, counts and byte ranges. Each failure goes through fail_at or fail_plain, which keep
 * only the first message in the shared error string and move the cursor to the end, so later reads
 * return zero or empty values. Readers made by sub share the base pointer and the error string, so
 * their offsets count from the start of the module and their failures make the parent's ok()
 * false. The functions after these decode heap and value types against the types defined so far.
 */
#include "wasm/reader.h"
#include "wasm/binary.h"

#include <fmt/format.h>

namespace orvel::wasm {

void Reader::fail_at(uint32_t offset, std::string_view message) {
  if (ok()) *error_ = fmt::format("at byte {}: {}", offset, message);
  pos_ = end_;
}

void Reader::fail_plain(std::string message) {
  if (ok()) *error_ = std::move(message);
  pos_ = end_;
}

uint8_t Reader::u8() {
  if (pos_ == end_) {
    fail("unexpected end of input");
    return 0;
  }
  return *pos_++;
}

// The check applies to the last byte a width allows. For u32 that is byte five: shift 28 leaves 4
// bits, so bits 4–6 must be zero and the continuation bit clear. FF FF FF FF 0F gives 0xffffffff,
// while a last byte of 1F fails. For s32 the 4th bit is the sign and bits 4–6 must copy it: -1 as
// FF FF FF FF 7F passes.
uint64_t Reader::leb(unsigned max_bits, bool is_signed) {
  uint64_t result = 0;
  unsigned shift = 0;
  uint32_t start = offset();
  for (;;) {
    if (pos_ == end_) {
      fail("unexpected end of input in an integer");
      return 0;
    }
    uint8_t byte = *pos_++;
    unsigned left = max_bits - shift; // bits this byte may still carry
    if (left < 7) {
      // The last byte: unused bits must repeat the sign (signed) or be 0.
      uint8_t rest = byte & 0x7f & uint8_t(~0u << left);
      bool negative = is_signed && (byte >> (left - 1)) & 1;
      if ((byte & 0x80) || rest != (negative ? (0x7f & uint8_t(~0u << left)) : 0)) {
        fail_at(start, "integer representation too long or out of range");
        return 0;
      }
    }
    result |= uint64_t(byte & 0x7f) << shift;
    shift += 7;
    if (!(byte & 0x80)) {
      // This sign-extends from the last bit read. The shift < 64 guard keeps the shift defined; at
      // most 35 is reached here.
      if (is_signed && shift < 64 && (byte & 0x40)) result |= ~uint64_t(0) << shift;
      return result;
    }
  }
}

uint32_t Reader::u32() {
  return uint32_t(leb(32, false));
}
int32_t Reader::s32() {
  return int32_t(leb(32, true));
}
int64_t Reader::s33() {
  return int64_t(leb(33, true));
}

uint32_t Reader::fixed32() {
  if (remaining() < 4) {
    fail("unexpected end of input");
    return 0;
  }
  // The word is assembled byte by byte, so it is little-endian on any host.
  uint32_t v = uint32_t(pos_[0]) | uint32_t(pos_[1]) << 8 | uint32_t(pos_[2]) << 16 |
               uint32_t(pos_[3]) << 24;
  pos_ += 4;
  return v;
}

std::string_view Reader::name() {
  uint32_t size = u32();
  if (size > remaining()) {
    fail("name longer than the remaining input");
    return {};
  }
  std::string_view text(reinterpret_cast<const char*>(pos_), size);
  // UTF-8: well-formed sequences only.
  for (size_t i = 0; i < text.size();) {
    auto c = uint8_t(text[i]);
    // The lead byte gives the sequence length, and 0 marks a stray continuation byte or a lead
    // above F7. C0 and C1 are rejected as overlong; E0 followed by a byte below A0 is overlong; ED
    // followed by A0 or above encodes a surrogate; F0 followed by a byte below 90 is overlong; and
    // F4 followed by 90 or above, or any lead above F4, lies beyond U+10FFFF.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = len && i + len <= text.size() && (len != 2 || c >= 0xC2);
    for (size_t k = 1; good && k < len; ++k)
      good = (uint8_t(text[i + k]) >> 6) == 2;
    if (good && len == 3) {
      auto c1 = uint8_t(text[i + 1]);
      good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (good && len == 4) {
      auto c1 = uint8_t(text[i + 1]);
      good = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!good) {
      fail("name is not valid UTF-8");
      return {};
    }
    i += len;
  }
  // The cursor moves only once the whole name is checked. The view points into the input bytes.
  pos_ += size;
  return text;
}

uint32_t Reader::count(std::string_view what, size_t min_size) {
  uint32_t start = offset();
  uint32_t n = u32();
  // The product is taken in 64 bits, so a count near 2^32 cannot wrap. For example, 1000 items of
  // at least 2 bytes need 2000 bytes left. The error names the offset where the count began.
  if (ok() && uint64_t(n) * min_size > remaining()) {
    fail_at(start, fmt::format("{} count {} exceeds the remaining {} bytes", what, n, remaining()));
    return 0;
  }
  return n;
}

std::span<const uint8_t> Reader::take(uint32_t size) {
  if (size > remaining()) {
    fail(fmt::format("size {} exceeds the remaining {} bytes", size, remaining()));
    return {};
  }
  std::span<const uint8_t> bytes(pos_, size);
  pos_ += size;
  return bytes;
}

Reader Reader::sub(uint32_t size) {
  if (size > remaining()) {
    fail(fmt::format("size {} exceeds the remaining {} bytes", size, remaining()));
    // fail has already moved pos_ to end_, so this reader is empty, and the shared error makes it
    // report failure.
    return Reader(base_, pos_, pos_, error_);
  }
  Reader r(base_, pos_, pos_ + size, error_);
  pos_ += size;
  return r;
}

namespace {

HeapType unsupported_heap(Reader& in, uint32_t at, uint8_t code) {
  in.fail_at(at, code == binary::kI31 ? "i31 references are not supported"
                 : code == binary::kExn || code == binary::kNoExn
                     ? "exception references are not supported"
                     : fmt::format("invalid heap type 0x{:02x}", code));
  return HeapType();
}

// While defining, types.size() is the index of the type being defined, so that index is a
// self-reference and anything larger is out of range. When defining type 2, index 2 is rejected as
// recursive and 3 as out of range.
HeapType concrete(Reader& in, uint32_t at, int64_t index, std::span<const DefType* const> types,
                  bool defining) {
  if (defining && uint64_t(index) == types.size()) {
    in.fail_at(at,
               fmt::format("type {} refers to itself: recursive types are not supported", index));
    return HeapType();
  }
  if (uint64_t(index) >= types.size()) {
    in.fail_at(at, defining
                       ? fmt::format("type index {} out of range ({} types defined before "
                                     "this point)",
                                     index, types.size())
                       : fmt::format("type index {} out of range ({} types)", index, types.size()));
    return HeapType();
  }
  return HeapType::def(types[size_t(index)]);
}

} // namespace

// A non-negative value is a type index. A one-byte s33 from 0x40 to 0x7f decodes to -64 to -1, so
// adding 0x80 gives back the byte, e.g. -16 gives 0x70. Anything below -64 came from a longer
// encoding and is reported without a code.
HeapType read_heap_type(Reader& in, std::span<const DefType* const> types, bool defining) {
  uint32_t at = in.offset();
  int64_t value = in.s33();
  if (!in.ok()) return HeapType();
  if (value >= 0) return concrete(in, at, value, types, defining);
  auto code = uint8_t(value + 0x80);
  if (value < -64) return unsupported_heap(in, at, 0);
  if (auto kind = binary::with_code(binary::kAbstractHeaps, code)) return HeapType(*kind);
  return unsupported_heap(in, at, code);
}

// `offset() - 1` points back at the code byte already read. A bare abstract heap code is shorthand
// for a nullable reference to that heap type.
ValType val_type_from(Reader& in, uint8_t code, std::span<const DefType* const> types,
                      bool defining) {
  if (auto type = binary::with_code(binary::kNumTypes, code)) return *type;
  if (code == binary::kV128) {
    in.fail_at(in.offset() - 1, "vector types are not supported");
    return ValType();
  }
  if (code == binary::kRefNull || code == binary::kRef) {
    HeapType heap = read_heap_type(in, types, defining);
    return ValType::ref(heap, code == binary::kRefNull);
  }
  if (auto kind = binary::with_code(binary::kAbstractHeaps, code)) return ValType::ref(*kind, true);
  unsupported_heap(in, in.offset() - 1, code);
  return ValType();
}

ValType read_val_type(Reader& in, std::span<const DefType* const> types, bool defining) {
  uint8_t code = in.u8();
  if (!in.ok()) return ValType();
  return val_type_from(in, code, types, defining);
}

} // namespace orvel::wasm
