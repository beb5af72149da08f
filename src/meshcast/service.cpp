#include "meshcast/service.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include "common/files.h"
#include "common/http_guard.h"
#include "common/http_server.h"
#include "common/json.h"
#include "meshcast/jobs.h"

namespace pf::meshcast {

namespace {

std::string routePath(const std::string& target) {
  size_t q = target.find_first_of("?#");
  return q == std::string::npos ? target : target.substr(0, q);
}

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

void runJobRoute(const ServiceOptions& opt, const JobSpec& spec, const httplib::Request& req,
                 httplib::Response& res) {
  const std::string_view job = spec.name;
  if (req.body.empty()) {
    text(res, spec.step_input ? 422 : 400, spec.step_input ? "STEP read failed: empty file" : "empty request body");
    return;
  }
  // A conversion that starts while no other job runs (the page opening a chip)
  // meshes on every core; one in a batch keeps to its own.
  static std::atomic<int> running{0};
  const bool alone = running.fetch_add(1) == 0;
  uint64_t start = nowMs();
  JobAnswer a = runWorkerJob(opt.worker, job == "convert" && alone ? "convert-alone" : job, req.body);
  uint64_t took = nowMs() - start;
  running.fetch_sub(1);
  res.status = a.status;
  res.set_content(a.body, a.contentType);
  if (job == "convert" && a.status == 200) {
    res.set_header("X-Meshes", std::to_string(a.info.value("meshes", 0u)));
    res.set_header("X-Nodes", std::to_string(a.info.value("nodes", 0u)));
    res.set_header("X-Duration-Ms", std::to_string(took));
    const Json* mats = member(a.info, "materials");
    // ASCII-only so the header survives any HTTP stack.
    res.set_header("X-Materials-Json", mats && mats->is_array()
                                           ? mats->dump(-1, ' ', true, Json::error_handler_t::replace)
                                           : std::string("[]"));
  }
}

void libraryRoute(const ServiceOptions& opt, const httplib::Request& req, httplib::Response& res) {
  LibraryFile f = resolveLibraryTarget(opt.roots, req.target);
  if (f.status != 200) return text(res, f.status, f.message);
  auto bytes = readFile(f.path);
  if (!bytes) return text(res, 404, "not found: " + f.path.filename().string());
  res.status = 200;
  res.set_content(*bytes, f.contentType);
}

void handleGet(const ServiceOptions& opt, const httplib::Request& req, httplib::Response& res) {
  std::string path = routePath(req.target);
  if (path == "/health") {
    res.status = 200;
    res.set_content(R"({"ok":true,"service":"narvo-meshcast"})", "application/json");
    return;
  }
  if (isLibraryTarget(path)) return libraryRoute(opt, req, res);
  text(res, 404, "not found");
}

std::optional<std::string> headerOf(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

void handlePost(const ServiceOptions& opt, const httplib::Request& req, httplib::Response& res) {
  if (const JobSpec* spec = jobAtPath(routePath(req.target))) return runJobRoute(opt, *spec, req, res);
  text(res, 404, "not found");
}

}  // namespace

int runService(const ServiceOptions& opt) {
  // Signals go to one waiting thread; every other thread (and each worker,
  // which resets its mask at spawn) leaves them alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The parent at start; a change means it ended and we were re-parented.
  // (PID 1 may be a real parent inside a container, so it is not a sign of death.)
  pid_t parent = getppid();

  HardenedServer svr;
  svr.set_payload_max_length(requestBodyCap("/convert"));
  svr.setBodyCap([](const httplib::Request& req) { return requestBodyCap(routePath(req.target)); });
  // Only this machine, its bind address and the hosts an operator lists (a
  // load balancer's name) may call it, and no browser page of another origin.
  const HostGuard guard = makeHostGuard(opt.bind, nullptr, std::getenv("NARVO_MESHCAST_ALLOWED_HOSTS"));
  auto refused = [&guard](const httplib::Request& req, bool readOnly, httplib::Response& res) {
    auto reason = refuseRequest(guard, headerOf(req, "Host"), headerOf(req, "Origin"), readOnly);
    if (reason) text(res, 403, *reason);
    return reason.has_value();
  };
  svr.Get(R"([\s\S]*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!refused(req, true, res)) handleGet(opt, req, res);
  });
  svr.Post(R"([\s\S]*)", [&](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    if (refused(req, false, res)) return closeConnectionAfterAnswer();
    const size_t cap = requestBodyCap(routePath(req.target));
    httplib::Request withBody = req;
    BodyLease lease;  // held until the route has answered
    BodyRead got = readLimitedBody(req, reader, cap, withBody.body, lease);
    if (got != BodyRead::Ok) {
      std::string message;
      int status = bodyReadStatus(got, cap, message);
      return text(res, status, message);
    }
    handlePost(opt, withBody, res);
  });

  int port = opt.port == 0 ? svr.bind_to_any_port(opt.bind) : (svr.bind_to_port(opt.bind, opt.port) ? opt.port : -1);
  if (port < 0) {
    std::fprintf(stderr, "narvo-meshcast: cannot listen on %s:%d\n", opt.bind.c_str(), opt.port);
    return 1;
  }
  std::string host = opt.bind.find(':') != std::string::npos ? "[" + opt.bind + "]" : opt.bind;
  sweepStaleJobDirs();
  prepareWorkerZygote(opt.worker);
  std::printf("narvo-meshcast listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    done = true;
    svr.stopWhenListening();
  });
  std::thread parentThread;
  if (opt.parentWatch) {
    parentThread = std::thread([&] {
      while (!done) {
        if (getppid() != parent) {
          done = true;
          svr.stopWhenListening();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  svr.listen_after_bind();
  done = true;
  // Wake the signal thread if the server stopped for another reason.
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  if (parentThread.joinable()) parentThread.join();
  return 0;
}

}  // namespace pf::meshcast
