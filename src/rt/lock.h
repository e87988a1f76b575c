// A value behind a read-write lock that is never waited on. The runtime runs on
// one thread at a time; its locks only give interior mutability to host
// callbacks that re-enter it, so a lock that is not free is a broken
// invariant. The state is a plain count (readers, or -1 for the writer): an
// uncontended atomic lock would cost more than the interpreter step it guards.
#pragma once

#include <utility>

#include "utils/panic.h"

namespace orvel::rt {

template <typename T> class TryRwLock {
public:
  TryRwLock() = default;
  template <typename... Args>
  explicit TryRwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  TryRwLock(const TryRwLock&) = delete;
  TryRwLock& operator=(const TryRwLock&) = delete;

  class ReadGuard {
  public:
    explicit ReadGuard(const TryRwLock& lock) : lock_(lock) {
      if (lock_.state_ < 0) panic("lock is held: failed to take it for reading");
      ++lock_.state_;
    }
    ~ReadGuard() { --lock_.state_; }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    const T& operator*() const { return lock_.value_; }
    const T* operator->() const { return &lock_.value_; }

  private:
    const TryRwLock& lock_;
  };

  class WriteGuard {
  public:
    explicit WriteGuard(TryRwLock& lock) : lock_(lock) {
      if (lock_.state_ != 0) panic("lock is held: failed to take it for writing");
      lock_.state_ = -1;
    }
    ~WriteGuard() { lock_.state_ = 0; }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    T& operator*() const { return lock_.value_; }
    T* operator->() const { return &lock_.value_; }

  private:
    TryRwLock& lock_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

private:
  mutable int state_ = 0;
  T value_;
};

} // namespace orvel::rt
