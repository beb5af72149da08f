// Threads that leave the stop signals alone. A new thread inherits the
// signal mask of the thread that starts it, so blocking SIGINT, SIGTERM and
// SIGHUP around the start means only the thread that waits for them (with
// sigwait) ever receives them, whenever the thread was started.
// Also the number of cores this process may run on.
#pragma once
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace pf {

inline sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

template <class F>
std::thread startQuietThread(F&& f) {
  sigset_t stop = stopSignalSet(), old;
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};
  return std::thread(std::forward<F>(f));
}

// The cores this process may run on: a service pinned to one core (taskset) has one,
// whatever the machine has. std::thread::hardware_concurrency counts the machine's.
inline unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace pf
