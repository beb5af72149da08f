// A scripted conversion service on a free loopback port (cpp-httplib); the scratch
// helpers come from support/scratch.h.
#pragma once
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/scratch.h"

namespace pftest {

// Copied out of the library's request, so it stays valid after the exchange has ended.
struct SeenRequest {
  std::string path;
  std::string content_type;
  std::string body;
};

// A handler that sets just a status and a body, as answer() does, sends application/octet-stream.
struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
};

// Handlers are keyed by exact path. The route lambda runs on the library's threads while the test
// thread calls on(), answer() and seen(), so mu_ guards both handlers_ and seen_.
class ScriptedService {
 public:
  using Handler = std::function<Scripted(const SeenRequest&)>;

  ScriptedService() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen{req.path, req.get_header_value("Content-Type"), req.body};
      // Copied under the lock but run after its release, so a handler that calls on() or seen()
      // does not deadlock on the non-recursive mutex.
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the lookup, so a request to an unscripted path, which gets a 404, still
        // shows in seen().
        seen_.push_back(seen);
        auto it = handlers_.find(req.path);
        if (it != handlers_.end()) handler = it->second;
      }
      Scripted answer = handler ? handler(seen) : Scripted{404, "not found", "text/plain"};
      res.status = answer.status;
      res.set_content(answer.body, answer.content_type.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the listener runs would be lost and the join would hang.
    while (port_ > 0 && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedService() {
    // stop() ends the listening loop; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // A second call for the same path replaces the earlier handler, which lets a test change the
  // answer between requests.
  void on(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[path] = std::move(handler);
  }
  void answer(const std::string& path, int status, std::string body) {
    on(path, [status, body](const SeenRequest&) { return Scripted{status, body}; });
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace pftest
