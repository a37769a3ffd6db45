/*
 * Tests whether a team of threads can exist at once by starting them, holding them at a gate and
 * then releasing and joining them.
 */
#include "base/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <vector>

namespace normscan {

namespace {

// The started threads wait here until every one that could start has.
struct Gate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t open = PTHREAD_COND_INITIALIZER;
  bool opened = false;
};

void* waitAtGate(void* argument) {
  Gate& gate = *static_cast<Gate*>(argument);
  // The flag is tested under the mutex, so a thread arriving after the broadcast does not wait for
  // it.
  pthread_mutex_lock(&gate.mutex);
  while (!gate.opened) pthread_cond_wait(&gate.open, &gate.mutex);
  pthread_mutex_unlock(&gate.mutex);
  return nullptr;
}

}  // namespace

std::string threadsStartProblem(int threads) {
  if (threads <= 1) return "";
  Gate gate;
  std::vector<pthread_t> started;
  started.reserve(static_cast<std::size_t>(threads - 1));
  int error = 0;
  for (int t = 1; t < threads && error == 0; ++t) {
    pthread_t thread{};
    error = pthread_create(&thread, nullptr, waitAtGate, &gate);
    if (error == 0) started.push_back(thread);
  }
  // Opened after a failed start too, or the joins below would never return.
  pthread_mutex_lock(&gate.mutex);
  gate.opened = true;
  pthread_cond_broadcast(&gate.open);
  pthread_mutex_unlock(&gate.mutex);
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  if (error == 0) return "";
  // The caller counts as one: if the fifth start fails for 8 threads, this says 5 of 8.
  return "only " + std::to_string(started.size() + 1) + " of " + std::to_string(threads) +
         " threads could be started (" + std::strerror(error) + ")";
}

}  // namespace normscan
