// Where every tier finds the parts of the values it shares: a closure is a
// struct (function, environment) and an interface value a struct (object,
// method table), both built in field order; every function takes its
// environment as local 0, and a method its receiver as local 1.
#pragma once

#include <cstdint>

#include "bc/types.h"

namespace orvel::bc {

inline constexpr std::uint32_t kClosureFunc = 0;
inline constexpr std::uint32_t kClosureEnv = 1;

inline constexpr std::uint32_t kInterfaceObject = 0;
inline constexpr std::uint32_t kInterfaceTable = 1;

inline constexpr LocalIdx kEnvLocal = 0;
inline constexpr LocalIdx kReceiverLocal = 1;

} // namespace orvel::bc
