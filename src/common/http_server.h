// Settings shared by our two cpp-httplib servers (narvo-pinforge and narvo-meshcast).
// Header-only: only targets that link cpp-httplib include it.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace pf {

// One thread per connection instead of the library's fixed pool, so a long translation or
// the page's pollers never starve other requests. shutdown() waits for running connections.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

inline void configureServer(httplib::Server& svr) {
  svr.new_task_queue = [] { return new ThreadPerConnection(); };
  // Without TCP_NODELAY a small answer on a kept-alive connection waits for the client's
  // delayed ACK: about 40 ms per request.
  svr.set_tcp_nodelay(true);
  // The page fetches a few hundred script files; the library's default closes a connection
  // after 5 requests.
  svr.set_keep_alive_max_count(1000);
}

}  // namespace pf
