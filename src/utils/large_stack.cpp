/*
 * Starts one thread with as much of stack_bytes as reserve_fitting allows, no less than
 * kLeastStackBytes, runs work there and waits for it.
 */
#include "utils/large_stack.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

#include "utils/address_space.h"

namespace orvel::utils {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

} // namespace

void run_with_large_stack(const std::function<void()>& work, std::size_t stack_bytes) {
  pthread_t thread;
  // EAGAIN remains the error if reserve_fitting never runs the attempt.
  int rc = EAGAIN;
  reserve_fitting(stack_bytes, kLeastStackBytes, [&](std::size_t bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    return rc == 0;
  });
  if (rc != 0)
    throw std::system_error(rc, std::system_category(), "failed to start the pipeline thread");
  // Joining before returning keeps work, passed to the thread by address, alive while it runs.
  pthread_join(thread, nullptr);
}

} // namespace orvel::utils
