/*
 * Decides from the Host and Origin headers whether a request is refused. The guard's list is
 * filled from the bind address, the proxy URL and a comma-separated list, all read by the same
 * parser as the request's Host, so both sides are compared in lower case and without a port. A
 * request that is not read-only must also have an Origin, if it sends one, that matches its Host.
 */
#include "common/http_guard.h"

#include <arpa/inet.h>

#include "common/files.h"

namespace pf {

namespace {

// "scheme://user@authority/..." → authority.
std::string authorityOf(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto at = rest.rfind('@');
  return std::string(at == std::string_view::npos ? rest : rest.substr(at + 1));
}

bool allDigits(std::string_view s) {
  // An empty port is refused, so "h:" counts as malformed.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> hostOfAuthority(std::string_view authority) {
  std::string a = toLower(trim(authority));
  if (startsWith(a, "[")) {
    auto close = a.find(']');
    if (close == std::string::npos) return std::nullopt;
    std::string rest = a.substr(close + 1);
    // Only a port may follow the bracket: "[::1]:80" yields "::1", while "[::1]x" yields nothing.
    if (!rest.empty() && (rest[0] != ':' || !allDigits(std::string_view(rest).substr(1)))) return std::nullopt;
    return a.substr(1, close - 1);
  }
  auto colon = a.find(':');
  if (colon == std::string::npos) return a;
  // A second colon outside brackets is an unbracketed IPv6 literal, which no
  // browser sends as a Host.
  if (!allDigits(std::string_view(a).substr(colon + 1))) return std::nullopt;
  return a.substr(0, colon);
}

bool isLoopbackHost(std::string_view host) {
  std::string h(host);
  if (h == "localhost") return true;
  in_addr v4{};
  // In host order the first octet is on top, so the whole 127.x.x.x block counts as loopback.
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

HostGuard makeHostGuard(const std::string& bind_address, const char* proxy_url, const char* extra_hosts) {
  HostGuard g;
  // Malformed or empty entries are skipped silently. Ports are dropped, so a listed host matches
  // on any port.
  auto add = [&](std::string_view authority) {
    if (auto h = hostOfAuthority(authority); h && !h->empty()) g.allowed_hosts.push_back(*h);
  };
  // A bare IPv6 bind address has colons but no port.
  if (!bind_address.empty() && bind_address != "0.0.0.0" && bind_address != "::")
    add(bind_address.find(':') != std::string::npos && !startsWith(bind_address, "[") ? "[" + bind_address + "]"
                                                                                       : bind_address);
  if (proxy_url && *proxy_url) add(authorityOf(proxy_url));
  if (extra_hosts) {
    std::string_view list = extra_hosts;
    while (!list.empty()) {
      auto comma = list.find(',');
      // Without a comma, substr takes the whole rest. "a, b:80," adds "a" and "b", as the parser
      // trims spaces.
      add(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return g;
}

std::optional<std::string> refuseRequest(const HostGuard& guard, const std::optional<std::string>& host,
                                         const std::optional<std::string>& origin, bool read_only) {
  // A missing Host passes this step, but the last check refuses it when a request that is not
  // read-only carries an Origin.
  if (host) {
    auto name = hostOfAuthority(*host);
    if (!name) return "forbidden: malformed host '" + *host + "'";
    bool allowed = isLoopbackHost(*name);
    for (const auto& h : guard.allowed_hosts) allowed = allowed || h == *name;
    if (!allowed) return "forbidden: host '" + *name + "' is not allowed";
  }
  if (!origin || read_only) return std::nullopt;
  if (!host || toLower(trim(authorityOf(*origin))) != toLower(trim(*host)))
    return "forbidden: cross-origin request from " + *origin;
  return std::nullopt;
}

}  // namespace pf
