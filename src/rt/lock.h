// A value behind a read-write lock that is never waited on: the runtime's
// locks only give interior mutability to host callbacks that re-enter it on
// the main thread, so a lock that is not free is a broken invariant.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "utils/panic.h"

namespace orvel::rt {

template <typename T> class TryRwLock {
public:
  TryRwLock() = default;
  template <typename... Args>
  explicit TryRwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
  public:
    explicit ReadGuard(const TryRwLock& lock) : lock_(lock.mutex_, std::try_to_lock) {
      if (!lock_.owns_lock()) panic("lock is held: failed to take it for reading");
      value_ = &lock.value_;
    }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

  private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
  public:
    explicit WriteGuard(TryRwLock& lock) : lock_(lock.mutex_, std::try_to_lock) {
      if (!lock_.owns_lock()) panic("lock is held: failed to take it for writing");
      value_ = &lock.value_;
    }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

  private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

private:
  mutable std::shared_mutex mutex_;
  T value_;
};

} // namespace orvel::rt
