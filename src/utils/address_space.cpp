/*
 * Caps large reservations by the soft RLIMIT_AS: a quarter of it, rounded down to 4096-byte pages,
 * or no cap when there is no limit or it cannot be read.
 */
#include "utils/address_space.h"

#include <sys/resource.h>

#include <algorithm>
#include <optional>

namespace orvel::utils {

namespace {

// A quarter of the address-space limit in whole pages; none without a limit.
std::optional<std::size_t> quarter_of_limit() {
  constexpr std::size_t kPage = 4096;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return std::size_t(limit.rlim_cur / 4 / kPage * kPage);
}

} // namespace

std::size_t reserve_fitting(std::size_t wanted, std::size_t least,
                            const std::function<bool(std::size_t)>& reserve) {
  // A 1 GiB limit caps 1 GiB wanted at 256 MiB.
  if (auto quarter = quarter_of_limit()) wanted = std::max(least, std::min(wanted, *quarter));
  // The `bytes > 0` test ends the halving when `least` is 0, since 0 / 2 stays 0.
  for (std::size_t bytes = wanted; bytes >= least && bytes > 0; bytes /= 2)
    if (reserve(bytes)) return bytes;
  return 0;
}

std::size_t fitting_count(std::size_t each, std::size_t wanted) {
  auto quarter = quarter_of_limit();
  return quarter ? std::min(wanted, *quarter / each) : wanted;
}

} // namespace orvel::utils
