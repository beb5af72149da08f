// libFuzzer target for the routes that take a JSON body. The first byte picks
// the route, the rest is the body; each answer is then read back through the
// routes that print stored values. Seed it with tests/fuzz/seeds/json and the
// depth/size dictionary json_routes_fuzz.dict. Any crash (a stack overflow on
// a deep value above all), hang or sanitizer report is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/router.h"
#include "server/server_state.h"

namespace {

const char* const kRoutes[] = {"/api/selection", "/api/components", "/api/sections", "/api/visibility",
                               "/api/spec",      "/api/command",    "/console",      "/eval",
                               "/eval/x/result", "/api/signoff",    "/api/footprint", "/api/footprint-sources"};
const char* const kReads[] = {"/state", "/console", "/api/spec", "/api/selection", "/api/poll-command",
                              "/api/signoff", "/eval/pending"};

pf::server::Request request(const char* method, const char* target, std::string body = "") {
  pf::server::Request r;
  r.method = method;
  r.target = target;
  r.body = std::move(body);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sign-offs without a library directory write their sidecar to TMPDIR.
  auto dir = std::filesystem::temp_directory_path() / ("pf-json-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("TMPDIR", dir.c_str(), 1);
  // Nothing listens on port 1: a bake is never attempted without a library, but be sure.
  setenv("MESHCAST_SERVICE_API", "http://127.0.0.1:1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto state = pf::server::makeServerState({.source = std::string("FUZZ.step"), .source_type = std::string("upload")}, {.mpn = "FUZZ"}, 1);
  const char* route = kRoutes[data[0] % (sizeof kRoutes / sizeof kRoutes[0])];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (std::string_view(route) == "/eval/x/result") {
    auto queued = pf::server::handleRequest(*state, request("POST", "/eval", R"({"code":"x"})"));
    (void)queued;
  }
  auto answer = pf::server::handleRequest(*state, request("POST", route, body));
  if (answer.status != 200 && answer.status != 400 && answer.status != 404 && answer.status != 409) __builtin_trap();
  for (const char* read : kReads) (void)pf::server::handleRequest(*state, request("GET", read));
  return 0;
}
