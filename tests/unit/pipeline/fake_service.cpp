/*
 * Accepts loopback connections on one thread and gives each its own thread, which reads one
 * request, records it, runs the handler and closes the socket. A mutex guards the lists of
 * requests and connection threads, which are used from several threads. The first call to stop()
 * ends the acceptor and then joins the connection threads, so it returns only after the running
 * handlers have.
 */
#include "fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "common/http_client.h"

namespace pftest {

namespace {

// Reads one request: head up to the blank line, then Content-Length bytes.
bool readRequest(int fd, FakeRequest& req) {
  std::string data;
  char buf[65536];
  size_t headEnd = std::string::npos;
  // The blank line can be split between two reads, so the whole buffer is searched again after
  // each one.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, headEnd);
  std::string rest = data.substr(headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // The target lies between the first and the last space: "GET /x HTTP/1.1" gives 3 and 6, hence
  // "/x".
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (pf::equalsIgnoreCase(name, "Content-Length")) length = std::strtoull(value.c_str(), nullptr, 10);
      req.headers.emplace_back(name, value);
    }
    pos = end + 2;
  }
  // Part of the body may have arrived with the head. Without a Content-Length the length is 0 and
  // the body stays empty.
  while (rest.size() < length) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    rest.append(buf, static_cast<size_t>(n));
  }
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const { return pf::findHeader(headers, name).value_or(""); }

FakeService::FakeService(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0)
    throw std::runtime_error("fake service: cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeService::~FakeService() { stop(); }

void FakeService::acceptLoop() {
  while (!stopping_) {
    // The 50 ms timeout lets the loop notice stopping_ even when no client connects.
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// The request is recorded before the handler runs, so a client that has its answer can already
// find it in requests(). The lock is released first, so a slow handler doesn't hold up other
// connections. The socket is closed here, not by the handler.
void FakeService::serve(int fd) {
  FakeRequest req;
  if (readRequest(fd, req)) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    handler_(req, fd);
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The acceptor is joined before the socket closes and the list is swapped, so no connection can be
// added afterwards. The joins run without the lock because serve() needs it. A handler must not
// call this, as it would wait for its own thread.
void FakeService::stop() {
  if (stopping_.exchange(true)) return;
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running.swap(connections_);
  }
  for (auto& t : running) t.join();
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Repeats after partial writes. MSG_NOSIGNAL turns a client hang-up into an error, which ends the
// sending quietly, instead of a signal that would kill the test process.
void FakeService::send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string FakeService::answer(int status, std::string_view reason,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace pftest
