/*
 * Maps anonymous read-write memory with MAP_NORESERVE through utils::reserve_fitting, which picks
 * the size, and unmaps it again.
 */
#include "wasm/internal/reservation.h"

#include "utils/address_space.h"

#include <sys/mman.h>

#include <new>

namespace orvel::wasm {

void* reserve_bytes(size_t& bytes, size_t least) {
  void* p = nullptr;
  // Each attempt maps into p, and a size of zero back is taken as failure.
  bytes = utils::reserve_fitting(bytes, least, [&](size_t size) {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
             0);
    return p != MAP_FAILED;
  });
  if (bytes == 0) throw std::bad_alloc();
  return p;
}

void release_bytes(void* p, size_t bytes) {
  munmap(p, bytes);
}

} // namespace orvel::wasm
