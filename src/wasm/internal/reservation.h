// Address space reserved for a number of objects, committed page by page as
// it is first touched: room for deep nesting costs memory only when used.
#pragma once

#include <cstddef>

namespace orvel::wasm {

// Maps zeroed, lazily committed memory: `bytes`, or less under an
// address-space limit, down to `least` bytes (see utils::reserve_fitting);
// sets `bytes` to the size mapped. Throws std::bad_alloc when it cannot.
void* reserve_bytes(size_t& bytes, size_t least);
void release_bytes(void* p, size_t bytes);

template <class T> class Reservation {
public:
  // Room for `count` objects, or for as few as `least` when memory is short.
  Reservation(size_t count, size_t least) : bytes_(count * sizeof(T)) {
    data_ = static_cast<T*>(reserve_bytes(bytes_, least * sizeof(T)));
  }
  ~Reservation() { release_bytes(data_, bytes_); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  T* get() const { return data_; }
  T* end() const { return data_ + bytes_ / sizeof(T); }

private:
  size_t bytes_;
  T* data_;
};

} // namespace orvel::wasm
