// Hostile and careless requests against the real server process, each as an
// attacker or a user would send it from outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <sstream>

#include "cli_harness.h"
#include "support/loopback.h"

namespace pf::clitest {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Sends raw bytes (ignoring a send cut short by the server's answer) and
// reads the answer until the server closes or `waitMs` passes quietly.
std::string exchange(int port, const std::string& bytes, int waitMs = 3000) {
  int fd = pftest::connectLoopback(port);
  if (fd < 0) return "<no connection>";
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (contains(answer, "\r\n\r\n") && contains(answer, "Content-Length: 0\r\n")) break;
  }
  close(fd);
  return answer;
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string gzipOf(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string chunked(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, data.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + data.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class Hardening : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ServerProcess>(freePort());
    ASSERT_TRUE(server->healthy()) << server->log();
    port = std::stoi(server->port());
  }
  std::unique_ptr<ServerProcess> server;
  int port = 0;
};

TEST_F(Hardening, HeadsBodiesAndHostsGetTheirStatus) {
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 25000; ++i) manyHeaders += "X-Fill-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
  const std::string big(2 << 20, ' ');
  const std::string json = "{\"level\":\"log\",\"text\":\"" + std::string(3 << 20, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"header flood", "GET /health HTTP/1.1\r\n" + host + manyHeaders + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "too many request header fields"},
      {"one huge header", "GET /health HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "request header fields too large"},
      {"oversized console line", "POST /console HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       "HTTP/1.1 413 Payload Too Large", "request body larger than 1048576 bytes"},
      {"chunked body past the cap", "POST /console HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big),
       "HTTP/1.1 413 Payload Too Large", "request body larger than 1048576 bytes"},
      {"gzip body past the cap once decoded",
       "POST /console HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(gzipOf(json).size()) + "\r\n\r\n" + gzipOf(json),
       "HTTP/1.1 413 Payload Too Large", "request body larger than 1048576 bytes"},
      {"rebound host", "GET /state HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1.nip.io:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "forbidden: host '127.0.0.1.nip.io' is not allowed"},
      {"cross-origin poll consumes the command",
       "GET /api/poll-command HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "forbidden: cross-origin request from http://evil.example"},
      {"POST without a length has no body", "POST /api/command HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 200 OK", "{\"ok\":true}"},
      // A page on another site loading the URL as an image sends no Origin.
      {"cross-site image consumes the command",
       "GET /api/poll-command HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "forbidden: cross-site request to /api/poll-command"},
      {"two hosts", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "more than one Host header"},
      {"empty host", "GET /health HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "missing or empty Host header"},
      {"no host", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "missing or empty Host header"},
      {"conflicting lengths",
       "POST /api/command HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "conflicting Content-Length headers"},
      {"length and chunked",
       "POST /api/command HTTP/1.1\r\n" + host + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "Content-Length together with Transfer-Encoding"},
      {"zstd is not identity",
       "POST /api/command HTTP/1.1\r\n" + host + "Content-Encoding: zstd\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 415 Unsupported Media Type", "unsupported Content-Encoding: zstd"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = exchange(port, c.request);
    EXPECT_EQ(statusLine(answer), c.status) << c.name;
    EXPECT_TRUE(contains(answer, c.body)) << c.name << ": " << answer.substr(0, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
  }
  EXPECT_TRUE(server->healthy()) << server->log();
}

TEST_F(Hardening, ConnectionsBeyondTheCapAre503AndTheServerLives) {
  // Each holds its thread with a head that never ends.
  std::vector<int> idle;
  auto hold = [&](int count, int settleMs = 500) {
    for (int i = 0; i < count; ++i) {
      idle.push_back(pftest::connectLoopback(port));
      send(idle.back(), "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
  };
  // A loaded machine may take a while to hand every held connection its thread: ask again
  // for up to 2 s before judging.
  auto asked = [&](const std::string& request, const std::string& status) {
    std::string answer = exchange(port, request);
    for (int i = 0; i < 20 && statusLine(answer) != status; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      answer = exchange(port, request);
    }
    return answer;
  };
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  hold(128);
  // The ordinary slots are taken; a reserve slot still serves a GET, never a POST.
  EXPECT_EQ(statusLine(exchange(port, health)), "HTTP/1.1 200 OK");
  std::string post = asked("POST /api/command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
                           "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(statusLine(post), "HTTP/1.1 503 Service Unavailable");
  hold(16);
  // A connection held while the POST's slot was still being released is refused, and leaves
  // a slot free once it is: hold one more for each slot still free.
  std::string answer = exchange(port, health);
  for (int i = 0; i < 16 && statusLine(answer) != "HTTP/1.1 503 Service Unavailable"; ++i) {
    hold(1, 100);
    answer = exchange(port, health);
  }
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(contains(answer, "too many connections"));
  for (int fd : idle) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server->healthy()) << server->log();
}

// Bodies that trickle in hold their connection only for the grace time; while
// they do, /health and the page's GETs are served from the reserve.
TEST(HardeningLimits, TrickledBodiesCannotStarveTheServer) {
  ServerProcess server(freePort(), {}, {"NARVO_HTTP_BODY_GRACE_MS=1500"});
  ASSERT_TRUE(server.healthy()) << server.log();
  const int port = std::stoi(server.port());
  std::vector<int> slow;
  for (int i = 0; i < 128; ++i) {
    slow.push_back(pftest::connectLoopback(port));
    const std::string head = "POST /console HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{";
    send(slow.back(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.healthy());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Past the grace time each trickle is cut off with 408.
  std::string answer;
  char buf[4096];
  pollfd p{slow.front(), POLLIN, 0};
  if (poll(&p, 1, 5000) > 0) {
    ssize_t n = recv(slow.front(), buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(contains(answer, "request body not received in time")) << answer;
  for (int fd : slow) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.healthy()) << server.log();
}

// Request bodies in memory are bounded for all requests together: a body that
// would pass the bound gets 503 while another holds its share, and the share
// comes back once that request has been answered.
TEST(HardeningLimits, BodiesInFlightShareOneBudget) {
  ServerProcess server(freePort(), {}, {"NARVO_HTTP_BODY_BUDGET=" + std::to_string(20 << 20)});
  ASSERT_TRUE(server.healthy()) << server.log();
  const int port = std::stoi(server.port());
  // 6 MB of a 12 MB body, then a pause: its buffer holds 8 MB of the budget.
  const std::string part(6 << 20, 'x');
  int holder = pftest::connectLoopback(port);
  const std::string head = "POST /eval/e_held/result HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(2 * part.size()) + "\r\n\r\n";
  send(holder, head.data(), head.size(), MSG_NOSIGNAL);
  for (size_t sent = 0; sent < part.size();) {
    ssize_t n = send(holder, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 12 MB once inflated, from a small gzip body.
  const std::string bomb = gzipOf(std::string(12 << 20, '\0'));
  const std::string request = "POST /eval/e_bomb/result HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
  std::string refused = exchange(port, request);
  EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(contains(refused, "too many request bodies in flight")) << refused.substr(0, 300);
  send(holder, part.data(), part.size(), MSG_NOSIGNAL);
  std::string held;
  char buf[4096];
  for (pollfd p{holder, POLLIN, 0}; poll(&p, 1, 3000) > 0;) {
    ssize_t n = recv(holder, buf, sizeof buf, 0);
    if (n <= 0) break;
    held.append(buf, static_cast<size_t>(n));
  }
  close(holder);
  EXPECT_EQ(statusLine(held), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(statusLine(exchange(port, request)), "HTTP/1.1 404 Not Found");
}

// The accept queue is as long as the system allows, not the library's 5.
TEST_F(Hardening, ListenBacklogIsTheSystemMaximum) {
  auto ss = runProcess({"ss", "-ltnH", "sport", "=", ":" + server->port()});
  if (!ss || !ss->success()) GTEST_SKIP() << "no ss";
  const std::string want = trim(readFile("/proc/sys/net/core/somaxconn").value_or("4096"));
  // State, Recv-Q, then Send-Q: the backlog of a listening socket.
  std::istringstream fields(ss->out);
  std::string state, recvQ, sendQ;
  fields >> state >> recvQ >> sendQ;
  EXPECT_EQ(sendQ, want) << ss->out;
}

TEST_F(Hardening, ShutdownWithoutALengthStopsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  std::string answer = exchange(port, "POST /shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(server->waitExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Hardening, EvalWithTheLargestTimeoutWaitsForThePage) {
  server->startPage([](const std::string&) { return Json(7); });
  CliRun r = runCli({"eval", "return 7", "--timeout-secs", "18446744073709551615", "--port", server->port()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "7")) << r.out;
}

// The bundled service's threads start during the conversion; SIGINT must
// still reach the one thread that waits for it.
TEST(HardeningAfterConversion, SigintEndsTheServerCleanly) {
  ServerProcess server(freePort(), fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/step/SOT-23.step");
  ASSERT_TRUE(server.healthy()) << server.log();
  EXPECT_TRUE(contains(server.log(), "cache MISS")) << server.log();
  kill(server.pid(), SIGINT);
  EXPECT_EQ(server.waitExit(), 0) << server.log();
  EXPECT_TRUE(contains(server.log(), "received SIGINT, shutting down narvo-pinforge")) << server.log();
}

// The service's own reason, once, and no client-side status text.
TEST(HardeningAfterConversion, UnreadableStepSaysWhyOnce) {
  fs::path dir = tempDir("garbage");
  std::ofstream(dir / "garbage.step") << "this is not a STEP file\n";
  setenv("NARVO_STEP_CACHE", (dir / "cache").c_str(), 1);
  setenv("NO_COLOR", "1", 1);
  CliRun r = runCli({"view", (dir / "garbage.step").string(), "--no-open", "--port", std::to_string(freePort())});
  unsetenv("NARVO_STEP_CACHE");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(contains(r.err, "HTTP status client error")) << r.err;
  size_t first = r.err.find("STEP read failed");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("STEP read failed", first + 1), std::string::npos) << r.err;
  EXPECT_TRUE(contains(r.err, "Error: conversion failed\n")) << r.err;
  fs::remove_all(dir);
}

TEST_F(Hardening, AnnouncesOnlyAfterBindingWithTheRealPort) {
  ServerProcess clash(port);
  EXPECT_EQ(clash.waitExit(), 1);
  EXPECT_FALSE(contains(clash.log(), "running on port")) << clash.log();

  ServerProcess any(0);
  std::string log;
  for (int i = 0; i < 100 && !contains(log = any.log(), "listening on"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(contains(log, "running on port 0")) << log;
  auto at = log.find("OK: narvo-pinforge running on port ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string shown = log.substr(at + 35, log.find('\n', at) - at - 35);
  EXPECT_TRUE(contains(log, "listening on http://127.0.0.1:" + shown + "\n")) << log;
}

}  // namespace
}  // namespace pf::clitest
