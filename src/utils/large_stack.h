// Runs work on a thread with a large stack, so that recursive walks over deep
// (but bounded) user-shaped trees cannot overflow the native stack.
#pragma once

#include <cstddef>
#include <functional>

namespace orvel::utils {

inline constexpr std::size_t kLargeStackBytes = std::size_t{4} << 30;
// The smallest stack an address-space limit may leave (see reserve_fitting).
inline constexpr std::size_t kLeastStackBytes = std::size_t{64} << 20;

// Runs `work` to completion on a fresh thread with `stack_bytes` of stack, or
// as much of it as an address-space limit leaves; throws std::system_error
// when no thread can be started.
void run_with_large_stack(const std::function<void()>& work,
                          std::size_t stack_bytes = kLargeStackBytes);

} // namespace orvel::utils
