#include "server/request_guard.h"

#include <cstdlib>

#include "common/files.h"

namespace pf::server {

GuardConfig guardConfigFromEnvironment(const std::string& bind_address) {
  return makeHostGuard(bind_address, std::getenv("VSCODE_PROXY_URI"), std::getenv("NARVO_PINFORGE_ALLOWED_HOSTS"));
}

bool isReadOnlyRequest(const Request& request) {
  const std::string& m = request.method;
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") return false;
  const std::string p = request.path();
  // Listed one by one: a new route is guarded until someone decides it is safe.
  static const char* const kExact[] = {
      "/", "/index.html", "/narvo.css", "/favicon.svg", "/favicon.ico", "/earcut.min.js", "/pinforge-overlay.js",
      "/health", "/state", "/model.glb", "/console", "/api/spec", "/api/paths", "/api/footprint",
      "/api/footprint-sources", "/api/components", "/api/selection", "/api/sections", "/api/signoff",
      "/api/datasheet", "/api/step-meta", "/api/docmine", "/api/docmine-pads", "/api/docmine-chip3d",
      "/api/docmine-svg", "/api/generated-chip-annotations", "/api/generated-footprint-annotations"};
  for (const char* e : kExact)
    if (p == e) return true;
  return startsWith(p, "/viewer/");
}

std::optional<std::string> refuseReason(const GuardConfig& config, const Request& request) {
  return refuseRequest(config, request.header("Host"), request.header("Origin"), isReadOnlyRequest(request));
}

}  // namespace pf::server
