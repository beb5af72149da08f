// Keeps other web origins from driving the local server: a browser page on
// another site (or a DNS-rebound name) must not queue scripts, shut the
// server down or read its state. The CLI sends no Origin and a loopback Host.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "server/http_types.h"

namespace pf::server {

struct GuardConfig {
  std::vector<std::string> allowed_hosts;  // host names (no port), lower-case
};

// Loopback names, the bind address when specific, the host of
// VSCODE_PROXY_URI and the comma-separated NARVO_PINFORGE_ALLOWED_HOSTS.
GuardConfig guardConfigFromEnvironment(const std::string& bind_address);

// An error text when the request must be refused with 403.
std::optional<std::string> refuseReason(const GuardConfig& config, const Request& request);

}  // namespace pf::server
