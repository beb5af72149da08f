// A scripted HTTP service on a free loopback port. Each connection runs the
// handler on its own thread; the handler writes whatever raw bytes the case
// needs (well-formed answers, broken ones, or half an answer and a hang-up).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pftest {

struct FakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // "" when absent
};

class FakeService {
 public:
  using Handler = std::function<void(const FakeRequest&, int fd)>;
  explicit FakeService(Handler handler);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<FakeRequest> requests() const;
  // Closes the listening socket and waits for the connections in flight.
  void stop();

  static void send(int fd, std::string_view bytes);
  // A complete answer with Content-Length.
  static std::string answer(int status, std::string_view reason,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view body);

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace pftest
