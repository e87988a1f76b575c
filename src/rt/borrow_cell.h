// A value with a count of its borrows, not atomic: shared borrows (readers)
// or one exclusive borrow (the writer), each taken without waiting. The
// runtime runs on one thread at a time; these cells are its locks, which only
// give interior mutability to host callbacks that re-enter it, so a borrow
// that is not free is a broken invariant (a panic). The count is a plain int
// (readers, or -1 for the writer): an uncontended atomic lock would cost more
// than the interpreter step it guards.
#pragma once

#include <utility>

#include "utils/panic.h"

namespace orvel::rt {

template <typename T> class BorrowCell {
public:
  BorrowCell() = default;
  template <typename... Args>
  explicit BorrowCell(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  class ReadGuard {
  public:
    explicit ReadGuard(const BorrowCell& lock) : lock_(lock) {
      if (lock_.state_ < 0) panic("lock is held: failed to take it for reading");
      ++lock_.state_;
    }
    ~ReadGuard() { --lock_.state_; }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    const T& operator*() const { return lock_.value_; }
    const T* operator->() const { return &lock_.value_; }

  private:
    const BorrowCell& lock_;
  };

  class WriteGuard {
  public:
    explicit WriteGuard(BorrowCell& lock) : lock_(lock) {
      if (lock_.state_ != 0) panic("lock is held: failed to take it for writing");
      lock_.state_ = -1;
    }
    ~WriteGuard() { lock_.state_ = 0; }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    T& operator*() const { return lock_.value_; }
    T* operator->() const { return &lock_.value_; }

  private:
    BorrowCell& lock_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

private:
  mutable int state_ = 0;
  T value_;
};

} // namespace orvel::rt
