// Runs work on a thread with a large stack, so that recursive walks over deep
// (but bounded) user-shaped trees cannot overflow the native stack.
#pragma once

#include <cstddef>
#include <functional>

namespace orvel::utils {

inline constexpr std::size_t kLargeStackBytes = std::size_t{4} << 30;

// Runs `work` to completion on a fresh thread with `stack_bytes` of stack.
void run_with_large_stack(const std::function<void()>& work,
                          std::size_t stack_bytes = kLargeStackBytes);

} // namespace orvel::utils
