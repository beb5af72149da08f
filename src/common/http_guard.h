// Who may drive one of our local HTTP servers. A page on another web site,
// or one reached through a DNS-rebound name, must not change anything: the
// Host header has to name this machine's loopback (as a literal address or
// "localhost"), the bind address or a host the user listed, and a browser's
// Origin has to match the Host on every request that changes or consumes
// something. Command-line clients send no Origin and a loopback Host.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

struct HostGuard {
  std::vector<std::string> allowed_hosts;  // lower-case, no port, no brackets
};

// "host:port" or "[v6]:port" → lower-case host without brackets or port;
// nullopt when the port is not a number or the brackets do not close.
std::optional<std::string> hostOfAuthority(std::string_view authority);

// 127.0.0.0/8 written as a dotted-quad IPv4 literal, ::1 in any IPv6 form,
// or the name "localhost". Never a prefix match: "127.evil.com" is not loopback.
bool isLoopbackHost(std::string_view host);

// The bind address when it names one interface, the host of `proxy_url` and
// the comma-separated `extra_hosts`.
HostGuard makeHostGuard(const std::string& bind_address, const char* proxy_url, const char* extra_hosts);

// The 403 message when the request must be refused, else nullopt. `read_only`
// says the route neither changes nor consumes anything (a cross-origin page
// cannot read the answer anyway).
std::optional<std::string> refuseRequest(const HostGuard& guard, const std::optional<std::string>& host,
                                         const std::optional<std::string>& origin, bool read_only);

}  // namespace pf
