// The conditions under which numeric instructions and calls trap, and the
// f32 min and max, shared by the interpreter and the native tier.
#pragma once

#include "wasm/store.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel::wasm {

// Integer division and remainder trap on a zero divisor; signed division
// also traps on kDivOverflow / -1, and the signed remainder by -1 is 0.
inline constexpr int32_t kDivOverflow = INT32_MIN;

// The f32 values that truncate to an i32: NaN traps as a bad conversion,
// a value outside (low, high) as an overflow, `low` itself passing when
// signed.
struct TruncRange {
  float low, high;
  bool low_passes;
  constexpr bool holds(float a) const { return (low_passes ? a >= low : a > low) && a < high; }
};
inline constexpr TruncRange kTruncS{-2147483648.0f, 2147483648.0f, true};
inline constexpr TruncRange kTruncU{-1.0f, 4294967296.0f, false};

// f32.min and f32.max: the quiet NaN when either operand is NaN, and of
// equal operands the negative one (min) or the positive one (max).
inline constexpr float kF32MinMaxNaN = std::numeric_limits<float>::quiet_NaN();
inline float f32_min(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return kF32MinMaxNaN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
inline float f32_max(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return kF32MinMaxNaN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Every activation counts, whether a suspended wasm frame or a level of the
// host depth: with `other` of one kind in use, a call traps once the other
// kind exceeds this cap.
constexpr uint32_t depth_cap(uint32_t other) {
  return kMaxCallDepth - other;
}

} // namespace orvel::wasm
