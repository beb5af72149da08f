#include "server/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <httplib.h>

#include "common/files.h"
#include "common/http_server.h"
#include "common/http_client.h"
#include "server/request_guard.h"
#include "server/router.h"

namespace pf::server {

namespace {

// The library only says whether binding worked; probe once more to learn why not.
std::string bindFailureReason(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0) return gai_strerror(rc);
  std::string reason = "address unavailable";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      reason = systemErrorText(errno);
      continue;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) reason = systemErrorText(errno);
    close(fd);
  }
  freeaddrinfo(res);
  return reason;
}

Request toRequest(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.target = req.target;
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  return r;
}

void writeResponse(Response response, httplib::Response& res) {
  res.status = response.status;
  std::string contentType = "application/octet-stream";
  for (auto& [k, v] : response.headers) {
    if (equalsIgnoreCase(k, "Content-Type")) contentType = v;
    else res.set_header(k, v);
  }
  // Moved, not handed to set_content, which would copy a whole model per request.
  res.body = std::move(response.body);
  res.set_header("Content-Type", contentType);
}

}  // namespace

std::string bindAddress() {
  const char* env = std::getenv("NARVO_PINFORGE_BIND");
  return env && *env ? std::string(env) : std::string("127.0.0.1");
}

Status runServer(std::shared_ptr<ServerState> state, const std::function<void(uint16_t)>& onBound) {
  const std::string host = bindAddress();
  const GuardConfig guard = guardConfigFromEnvironment(host);
  auto svr = std::make_shared<HardenedServer>();
  svr->set_payload_max_length(kMaxUploadBytes);
  svr->setBodyCap([](const httplib::Request& req) { return bodyCapFor(req.method, toRequest(req).path()); });

  auto serve = [state, guard](Request request, httplib::Response& res) {
    if (auto reason = refuseReason(guard, request)) return writeResponse(jsonResponse(403, errorJson(*reason)), res);
    writeResponse(handleRequest(*state, request), res);
  };
  auto handler = [serve](const httplib::Request& req, httplib::Response& res) { serve(toRequest(req), res); };
  // Bodies are read here, not by the library, so that each route gets only
  // what it needs and an encoded body is measured after decoding.
  auto bodyHandler = [serve, guard](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    Request request = toRequest(req);
    // Refuse before reading: a foreign page's upload is not even received.
    if (auto reason = refuseReason(guard, request)) {
      closeConnectionAfterAnswer();
      return writeResponse(jsonResponse(403, errorJson(*reason)), res);
    }
    const size_t cap = bodyCapFor(request.method, request.path());
    BodyLease lease;  // held until the route has answered
    BodyRead got = readLimitedBody(req, reader, cap, request.body, lease);
    if (got != BodyRead::Ok) {
      std::string message;
      int status = bodyReadStatus(got, cap, message);
      return writeResponse(jsonResponse(status, errorJson(message)), res);
    }
    serve(std::move(request), res);
  };
  // Every method goes to one router that matches on the raw target.
  const char* any = "[\\s\\S]*";
  svr->Get(any, handler);
  svr->Options(any, handler);
  svr->Post(any, bodyHandler);
  svr->Put(any, bodyHandler);
  svr->Patch(any, bodyHandler);
  svr->Delete(any, bodyHandler);
  // The logger runs after the response has been written: end the process
  // there for POST /shutdown, so the client still gets its {"ok":true}.
  svr->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (req.method == "POST" && req.target.substr(0, req.target.find('?')) == "/shutdown" && res.status == 200) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });

  int port = state->port;
  bool bound = false;
  if (port == 0) {
    port = svr->bind_to_any_port(host);
    bound = port > 0;
  } else {
    bound = svr->bind_to_port(host, port);
  }
  const std::string shown = (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (!bound) return fail("failed to bind " + shown + ":" + std::to_string(state->port) + ": " +
                          bindFailureReason(host, state->port));
  state->port = static_cast<uint16_t>(port);
  if (onBound) onBound(state->port);
  std::fprintf(stderr, "narvo-pinforge listening on http://%s:%d\n", shown.c_str(), port);
  std::fflush(stderr);
  if (!svr->listen_after_bind()) return fail("server stopped");
  return fail("server stopped");
}

Status installInterruptHandler() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return fail(systemErrorText(rc));
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGINT) {
    }
    std::fputs("\nreceived SIGINT, shutting down narvo-pinforge\n", stderr);
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
  return okStatus();
}

}  // namespace pf::server
