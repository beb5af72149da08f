// Threads that leave the stop signals alone. A new thread inherits the
// signal mask of the thread that starts it, so blocking SIGINT, SIGTERM and
// SIGHUP around the start means only the thread that waits for them (with
// sigwait) ever receives them, whenever the thread was started.
#pragma once
#include <pthread.h>
#include <signal.h>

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

}  // namespace pf
