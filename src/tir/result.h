// Results of the checker: a value or the diagnostic of the first error, and
// the two macros that pass an error on.
#pragma once

#include <expected>

#include "diag/report.h"

namespace orvel::tir {

template <typename T> using Result = std::expected<T, diag::Report>;

} // namespace orvel::tir

#define ORVEL_TRY_CONCAT_(a, b) a##b
#define ORVEL_TRY_CONCAT(a, b) ORVEL_TRY_CONCAT_(a, b)
#define ORVEL_TRY_IMPL_(tmp, decl, ...)                                                            \
  auto tmp = (__VA_ARGS__);                                                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error());                                        \
  decl = std::move(*tmp)
// `decl = value of the result`, or return its error.
#define ORVEL_TRY(decl, ...) ORVEL_TRY_IMPL_(ORVEL_TRY_CONCAT(try_, __LINE__), decl, __VA_ARGS__)
// Returns the error of a result without value, if any.
#define ORVEL_CHECK(...)                                                                           \
  do {                                                                                             \
    if (auto check_ = (__VA_ARGS__); !check_) return std::unexpected(std::move(check_).error());   \
  } while (0)
