#include "wasm/internal/reservation.h"

#include "wasm/error.h"

#include <sys/mman.h>

namespace orvel::wasm {

void* reserve_bytes(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) fail("could not reserve address space");
  return p;
}

void release_bytes(void* p, size_t bytes) {
  munmap(p, bytes);
}

} // namespace orvel::wasm
