#include "server/request_guard.h"

#include <cstdlib>

#include "common/files.h"
#include "server/router.h"

namespace pf::server {

GuardConfig guardConfigFromEnvironment(const std::string& bind_address) {
  return makeHostGuard(bind_address, std::getenv("VSCODE_PROXY_URI"), std::getenv("NARVO_PINFORGE_ALLOWED_HOSTS"));
}

std::optional<std::string> refuseReason(const GuardConfig& config, const Request& request) {
  const bool readOnly = isReadOnlyRequest(request);
  if (auto refused = refuseRequest(config, request.header("Host"), request.header("Origin"), readOnly)) return refused;
  // A browser sends no Origin with a plain GET from another site (an <img>,
  // a link), but it does say where the request comes from. Only the page
  // itself ("same-origin") and the user ("none": typed or bookmarked) may
  // change or consume anything; clients outside a browser send no such header.
  if (auto site = request.header("Sec-Fetch-Site"); site && !readOnly) {
    const std::string s = toLower(trim(*site));
    if (s != "same-origin" && s != "none") return "forbidden: " + s + " request to " + request.path();
  }
  return std::nullopt;
}

}  // namespace pf::server
