#include "utils/large_stack.h"

#include <pthread.h>

#include <string>

#include "utils/panic.h"

namespace orvel::utils {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

} // namespace

void run_with_large_stack(const std::function<void()>& work, std::size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("failed to start the pipeline thread: error " + std::to_string(rc));
  pthread_join(thread, nullptr);
}

} // namespace orvel::utils
