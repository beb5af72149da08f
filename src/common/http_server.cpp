#include "common/threads.h"
#include "common/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/json.h"

namespace pf {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the accepting thread when a connection must be turned away without
// a thread of its own: the queue then runs the connection inline and
// process_and_close_socket only answers 503.
thread_local const char* t_refusal = nullptr;

std::string rawAnswer(int status, const char* reason, const std::string& message) {
  std::string body = compactJson(Json{{"error", message}});
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool sendAll(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void closeSocket(int sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

// Closing with unread request bytes makes the kernel send a reset, which can
// destroy the answer before the client reads it; read a little first.
void lingeringClose(int sock) {
  shutdown(sock, SHUT_WR);
  char scratch[16384];
  auto until = Clock::now() + std::chrono::seconds(1);
  for (size_t total = 0; total < (64u << 20) && Clock::now() < until;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = recv(sock, scratch, sizeof scratch, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(sock);
}

// A socket stream that watches the head of each request as the library reads
// it byte by byte: it counts lines and bytes up to the blank line that ends
// the head, and gives up once the head deadline has passed.
class LimitedSocketStream : public httplib::Stream {
 public:
  LimitedSocketStream(int sock, const ServerLimits& limits, time_t readSec, time_t writeSec)
      : sock_(sock), limits_(limits), readMs_(static_cast<int>(readSec * 1000)), writeMs_(static_cast<int>(writeSec * 1000)) {}

  void beginRequest() {
    inHead_ = true;
    bodyBytes_ = 0;
    headBytes_ = lines_ = lineLength_ = 0;
    lastWasCr_ = false;
    deadline_ = Clock::now() + std::chrono::milliseconds(limits_.head_deadline_ms);
    closeAfter_ = false;
  }
  bool finished() const { return dead_ || closeAfter_; }
  bool refusedUnread() const { return closeAfter_; }
  void requestClose() { closeAfter_ = true; }
  bool waitForRequest(time_t seconds) const {
    return pos_ < len_ || waitFor(POLLIN, static_cast<int>(seconds * 1000));
  }

  bool is_readable() const override { return !dead_ && (pos_ < len_ || waitFor(POLLIN, readMs_)); }
  bool is_writable() const override { return !dead_ && waitFor(POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (dead_) return -1;
    if (pos_ == len_ && !fill()) return -1;
    if (pos_ == len_) return 0;
    size_t n = std::min(size, len_ - pos_);
    if (inHead_ && !watchHead(n)) return -1;
    else if (!inHead_) bodyBytes_ += n;
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // After a refusal the library may still try to answer; its bytes go nowhere.
    if (dead_) return static_cast<ssize_t>(size);
    if (!waitFor(POLLOUT, writeMs_)) return -1;
    ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool waitFor(short events, int timeoutMs) const {
    pollfd p{sock_, events, 0};
    int rc;
    do rc = poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  // Refills the buffer; false on error or time-out. While the head is being
  // read, waits no longer than its deadline.
  // The head must be whole by its deadline; a body must keep up the minimum
  // rate after its grace time, so that a trickle cannot hold the connection.
  // Only the time spent waiting for the client counts against a body: a
  // fast client whose body the server is slow to take (inflating it, under
  // load) is not the one at fault.
  std::chrono::milliseconds timeLeft() const {
    using std::chrono::milliseconds;
    if (inHead_) return std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    const auto earned = milliseconds(limits_.body_grace_ms) +
                        milliseconds(bodyBytes_ * 1000 / std::max<size_t>(limits_.body_min_bytes_per_sec, 1));
    return earned - std::chrono::duration_cast<milliseconds>(bodyWaited_);
  }
  const char* lateMessage() const {
    return inHead_ ? "request head not received in time" : "request body not received in time";
  }

  bool fill() {
    auto left = timeLeft().count();
    if (left <= 0) return refuse(408, "Request Timeout", lateMessage());
    int waitMs = static_cast<int>(std::min<long long>(left, readMs_));
    const auto waitStart = Clock::now();
    const bool ready = waitFor(POLLIN, waitMs);
    if (!inHead_) bodyWaited_ += Clock::now() - waitStart;
    if (!ready) {
      if (timeLeft().count() <= 0) return refuse(408, "Request Timeout", lateMessage());
      return false;
    }
    ssize_t n;
    do n = recv(sock_, buf_, sizeof buf_, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  // Looks at the next n bytes the library is about to take; shortens n at the
  // end of the head so that the body is never counted as head.
  bool watchHead(size_t& n) {
    for (size_t i = 0; i < n; ++i) {
      char c = buf_[pos_ + i];
      if (++headBytes_ > limits_.max_head_bytes)
        return refuse(431, "Request Header Fields Too Large", "request header fields too large");
      if (c != '\n') {
        lastWasCr_ = c == '\r';
        ++lineLength_;
        continue;
      }
      bool blank = lines_ > 0 && lineLength_ == 1 && lastWasCr_;
      ++lines_;
      lineLength_ = 0;
      lastWasCr_ = false;
      if (blank) {
        inHead_ = false;
        bodyWaited_ = Clock::duration::zero();
        n = i + 1;
        return true;
      }
      if (lines_ > limits_.max_header_lines + 1)
        return refuse(431, "Request Header Fields Too Large", "too many request header fields");
    }
    return true;
  }

  bool refuse(int status, const char* reason, const std::string& message) {
    sendAll(sock_, rawAnswer(status, reason, message));
    dead_ = true;
    return false;
  }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(serv);
  }

  int sock_;
  const ServerLimits& limits_;
  int readMs_, writeMs_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool inHead_ = false, lastWasCr_ = false, dead_ = false, closeAfter_ = false;
  size_t headBytes_ = 0, lines_ = 0, lineLength_ = 0, bodyBytes_ = 0;
  Clock::time_point deadline_{};
  Clock::duration bodyWaited_{};  // time spent waiting for body bytes
};

thread_local LimitedSocketStream* t_stream = nullptr;
// Set on a connection's thread when it runs on a reserve slot: it may serve
// only GET and HEAD requests.
thread_local bool t_reserved = false;

// One thread per connection, so a long translation or the page's pollers
// never starve other requests, up to a cap. shutdown() waits for running
// connections.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection(size_t cap, size_t reserve) : cap_(cap), reserve_(reserve) {}
  void enqueue(std::function<void()> fn) override {
    bool full, reserved = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      full = running_ >= cap_ + reserve_;
      reserved = running_ >= cap_;
      if (!full) ++running_;
    }
    if (full) return runRefused(fn, "too many connections");
    try {
      startQuietThread([this, fn, reserved] {
        t_reserved = reserved;
        fn();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      finished();
      runRefused(fn, "cannot start a thread for this connection");
    }
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void finished() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  static void runRefused(const std::function<void()>& fn, const char* why) {
    t_refusal = why;
    fn();
    t_refusal = nullptr;
  }

  std::mutex mu_;
  std::condition_variable idle_;
  size_t cap_, reserve_;
  size_t running_ = 0;
};

// Request bodies held by the whole process, against one bound.
std::atomic<size_t> g_bodyBytes{0};
std::atomic<size_t> g_bodyBudget{640u << 20};

std::optional<size_t> envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  size_t value = 0;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9' || value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<size_t>(*c - '0');
  }
  return value;
}

int systemBacklog() {
  auto text = readFile("/proc/sys/net/core/somaxconn");
  int value = text ? std::atoi(trim(*text).c_str()) : 0;
  return value > 0 ? value : SOMAXCONN;
}

bool knownEncoding(const std::string& encoding) {
  const std::string e = toLower(trim(encoding));
  return e.empty() || e == "identity" || e == "gzip" || e == "x-gzip" || e == "deflate" || e == "br";
}

// Requests whose framing or addressing two readers could take differently,
// or that a reserve slot may not serve, are answered before anything else.
httplib::Server::HandlerResponse screenRequest(const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&res](int status, const std::string& message) {
    res.status = status;
    res.set_content(compactJson(Json{{"error", message}}), "application/json");
    closeConnectionAfterAnswer();
    return httplib::Server::HandlerResponse::Handled;
  };
  if (t_reserved && req.method != "GET" && req.method != "HEAD") return refuse(503, "too many connections");
  const size_t hosts = req.get_header_value_count("Host");
  if (hosts > 1) return refuse(400, "more than one Host header");
  if (hosts == 1 && trim(req.get_header_value("Host")).empty()) return refuse(400, "empty Host header");
  // HTTP/1.1 requires Host; the parser drops a header with an empty value, so an empty
  // Host arrives here as none at all.
  if (hosts == 0 && req.version == "HTTP/1.1") return refuse(400, "missing or empty Host header");
  const size_t lengths = req.get_header_value_count("Content-Length");
  for (size_t i = 1; i < lengths; ++i)
    if (trim(req.get_header_value("Content-Length", i)) != trim(req.get_header_value("Content-Length", 0)))
      return refuse(400, "conflicting Content-Length headers");
  if (lengths > 0 && req.has_header("Transfer-Encoding"))
    return refuse(400, "Content-Length together with Transfer-Encoding");
  if (req.get_header_value_count("Content-Encoding") > 1 || !knownEncoding(req.get_header_value("Content-Encoding")))
    return refuse(415, "unsupported Content-Encoding: " + req.get_header_value("Content-Encoding"));
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

ServerLimits serverLimitsFromEnvironment(ServerLimits limits) {
  if (auto grace = envNumber("NARVO_HTTP_BODY_GRACE_MS"); grace && *grace <= 3'600'000)
    limits.body_grace_ms = static_cast<int>(*grace);
  if (auto budget = envNumber("NARVO_HTTP_BODY_BUDGET")) limits.body_budget_bytes = *budget;
  return limits;
}

BodyLease::~BodyLease() {
  if (held_ > 0) g_bodyBytes.fetch_sub(held_);
}

bool BodyLease::take(size_t bytes) {
  const size_t bound = g_bodyBudget.load();
  size_t now = g_bodyBytes.load();
  do {
    if (bytes > bound || now > bound - bytes) return false;
  } while (!g_bodyBytes.compare_exchange_weak(now, now + bytes));
  held_ += bytes;
  return true;
}

HardenedServer::HardenedServer(ServerLimits limits) : limits_(limits) {
  new_task_queue = [cap = limits_.max_connections, reserve = limits_.reserve_connections] {
    return new ThreadPerConnection(cap, reserve);
  };
  g_bodyBudget = limits_.body_budget_bytes;
  set_pre_routing_handler(screenRequest);
  // Without TCP_NODELAY a small answer on a kept-alive connection waits for the client's
  // delayed ACK: about 40 ms per request.
  set_tcp_nodelay(true);
  // The page fetches a few hundred script files; the library's default closes a connection
  // after 5 requests.
  set_keep_alive_max_count(1000);
  // SO_REUSEADDR only: the library's default sets SO_REUSEPORT instead, which
  // would let a second server share a port that is already serving. The
  // listening socket is close-on-exec so no child keeps the port bound.
  set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
  });
}

bool HardenedServer::process_and_close_socket(socket_t sock) {
  fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
  if (t_refusal != nullptr) {
    sendAll(sock, rawAnswer(503, "Service Unavailable", t_refusal));
    closeSocket(sock);
    return false;
  }
  LimitedSocketStream strm(sock, limits_, read_timeout_sec_, write_timeout_sec_);
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!strm.waitForRequest(keep_alive_timeout_sec_)) break;
    strm.beginRequest();
    bool closed = false;
    t_stream = &strm;
    ok = process_request(strm, left == 1, closed, nullptr);
    t_stream = nullptr;
    if (!ok || closed || strm.finished()) break;
  }
  if (strm.refusedUnread()) lingeringClose(sock);
  else closeSocket(sock);
  return ok;
}

bool HardenedServer::listen_after_bind() {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, systemBacklog());
  const bool ok = httplib::Server::listen_after_bind();
  listenEnded_ = true;
  return ok;
}

void HardenedServer::stopWhenListening() {
  while (!is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop();
}

void HardenedServer::setBodyCap(std::function<size_t(const httplib::Request&)> capOf) {
  set_expect_100_continue_handler([capOf](const httplib::Request& req, httplib::Response& res) {
    size_t cap = capOf(req);
    std::string len = req.get_header_value("Content-Length");
    if (len.empty() || len.size() > 15 || len.find_first_not_of("0123456789") != std::string::npos) return 100;
    if (std::stoull(len) <= cap || !req.get_header_value("Content-Encoding").empty()) return 100;
    res.status = 413;
    res.set_content(compactJson(Json{{"error", "request body larger than " + std::to_string(cap) + " bytes"}}),
                    "application/json");
    closeConnectionAfterAnswer();
    return 413;
  });
}

void closeConnectionAfterAnswer() {
  if (t_stream != nullptr) t_stream->requestClose();
}

BodyRead readLimitedBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t cap,
                         std::string& out, BodyLease& lease) {
  out.clear();
  const bool chunked = toLower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
  if (!chunked && !req.has_header("Content-Length")) return BodyRead::Ok;
  if (req.is_multipart_form_data()) return BodyRead::Unsupported;
  if (req.has_header("Content-Length")) {
    // Compare as text first: the library's own number parse saturates oddly.
    std::string len = trim(req.get_header_value("Content-Length"));
    if (len.empty() || len.size() > 15 || len.find_first_not_of("0123456789") != std::string::npos)
      return BodyRead::Failed;
    // An encoded body may grow when decoded; that is checked as it arrives.
    if (std::stoull(len) > cap && req.get_header_value("Content-Encoding").empty()) return BodyRead::TooLarge;
  }
  bool tooLarge = false, busy = false;
  // The buffer grows in steps taken from the budget first, never past the
  // cap: an encoded body stops inflating there, and many at once stop at the budget.
  size_t granted = 0;
  bool read = reader([&](const char* data, size_t n) {
    if (out.size() + n > cap) {
      tooLarge = true;
      return false;
    }
    if (out.size() + n > granted) {
      size_t want = std::min(cap, std::max({granted * 2, out.size() + n, size_t(64) << 10}));
      if (!lease.take(want - granted)) {
        busy = true;
        return false;
      }
      out.reserve(want);
      granted = want;
    }
    out.append(data, n);
    return true;
  });
  if (tooLarge) return BodyRead::TooLarge;
  if (busy) return BodyRead::Busy;
  return read ? BodyRead::Ok : BodyRead::Failed;
}

int bodyReadStatus(BodyRead r, size_t cap, std::string& message) {
  closeConnectionAfterAnswer();
  switch (r) {
    case BodyRead::TooLarge:
      message = "request body larger than " + std::to_string(cap) + " bytes";
      return 413;
    case BodyRead::Unsupported:
      message = "multipart bodies are not accepted";
      return 415;
    case BodyRead::Busy:
      message = "too many request bodies in flight; try again shortly";
      return 503;
    default:
      message = "request body could not be read";
      return 400;
  }
}

}  // namespace pf
