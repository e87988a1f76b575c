// Sizing the process's few large reservations (the pipeline's stack, the
// engine's value stack, the stacks of the lowering's workers) under an
// address-space limit (RLIMIT_AS, as `ulimit -v` sets): each takes at most a
// quarter of the limit, and less while the system refuses.
#pragma once

#include <cstddef>
#include <functional>

namespace orvel::utils {

// Calls `reserve` with `wanted` bytes (at most a quarter of the limit, but
// `least` at least), halved after each refusal while not below `least`; the
// size it accepted, or 0 when it refused every one.
std::size_t reserve_fitting(std::size_t wanted, std::size_t least,
                            const std::function<bool(std::size_t)>& reserve);

// How many reservations of `each` bytes, at most `wanted`, a quarter of the
// limit holds (possibly none).
std::size_t fitting_count(std::size_t each, std::size_t wanted);

} // namespace orvel::utils
