#include "server/request_guard.h"

#include <cstdlib>

#include "common/files.h"

namespace pf::server {

namespace {

// "host:port" or "[v6]:port" → lower-case host without brackets or port.
std::string hostOnly(std::string authority) {
  authority = toLower(trim(authority));
  if (startsWith(authority, "[")) {
    auto close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(1, close - 1);
  }
  auto colon = authority.rfind(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

// "scheme://authority/..." → authority.
std::string authorityOf(const std::string& url) {
  auto scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  rest = rest.substr(0, end);
  auto at = rest.rfind('@');
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || startsWith(host, "127.") || endsWith(host, ".localhost");
}

}  // namespace

GuardConfig guardConfigFromEnvironment(const std::string& bind_address) {
  GuardConfig c;
  if (!bind_address.empty() && bind_address != "0.0.0.0" && bind_address != "::")
    c.allowed_hosts.push_back(hostOnly(bind_address));
  if (const char* proxy = std::getenv("VSCODE_PROXY_URI"); proxy && *proxy)
    c.allowed_hosts.push_back(hostOnly(authorityOf(proxy)));
  if (const char* extra = std::getenv("NARVO_PINFORGE_ALLOWED_HOSTS"); extra) {
    std::string list = extra;
    size_t pos = 0;
    while (pos <= list.size()) {
      auto comma = list.find(',', pos);
      std::string item = hostOnly(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      if (!item.empty()) c.allowed_hosts.push_back(item);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  return c;
}

std::optional<std::string> refuseReason(const GuardConfig& config, const Request& request) {
  auto host = request.header("Host");
  if (host) {
    std::string name = hostOnly(*host);
    bool allowed = isLoopback(name);
    for (const auto& h : config.allowed_hosts) allowed = allowed || h == name;
    if (!allowed) return "forbidden: host '" + name + "' is not allowed";
  }
  auto origin = request.header("Origin");
  if (!origin) return std::nullopt;
  bool readOnly = (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") &&
                  !startsWith(request.path(), "/eval");
  if (readOnly) return std::nullopt;
  if (!host || toLower(trim(authorityOf(*origin))) != toLower(trim(*host)))
    return "forbidden: cross-origin request from " + *origin;
  return std::nullopt;
}

}  // namespace pf::server
