// Address space reserved for a fixed number of objects, committed page by page
// as it is first touched: room for deep nesting costs memory only when used.
#pragma once

#include <cstddef>

namespace orvel::wasm {

// Maps `bytes` of zeroed, lazily committed memory; never null.
void* reserve_bytes(size_t bytes);
void release_bytes(void* p, size_t bytes);

template <class T> class Reservation {
public:
  explicit Reservation(size_t count)
      : data_(static_cast<T*>(reserve_bytes(count * sizeof(T)))), count_(count) {}
  ~Reservation() { release_bytes(data_, count_ * sizeof(T)); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  T* get() const { return data_; }

private:
  T* data_;
  size_t count_;
};

} // namespace orvel::wasm
