// Keeps other web origins from driving the local server: a browser page on
// another site (or a DNS-rebound name) must not queue scripts, shut the
// server down, consume queued commands or write files. The CLI sends no
// Origin and a loopback Host.
#pragma once
#include <optional>
#include <string>

#include "common/http_guard.h"
#include "server/http_types.h"

namespace pf::server {

using GuardConfig = HostGuard;

// Loopback, the bind address when specific, the host of VSCODE_PROXY_URI and
// the comma-separated NARVO_PINFORGE_ALLOWED_HOSTS.
GuardConfig guardConfigFromEnvironment(const std::string& bind_address);

// An error text when the request must be refused with 403. Only a read-only
// route (router.h) may be sent by a browser page of another origin.
std::optional<std::string> refuseReason(const GuardConfig& config, const Request& request);

}  // namespace pf::server
