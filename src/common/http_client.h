// HTTP client on libcurl: TLS verified against the system roots, redirects
// followed, optional time limits. A non-2xx status is not an error here; only
// transport failures are.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace pf {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  long timeout_ms = 0;          // whole transfer; 0 = no limit
  long connect_timeout_ms = 0;  // 0 = libcurl default
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HeaderList headers;  // in arrival order, names as sent
  // First header whose name matches case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

Result<HttpResponse> httpSend(const HttpRequest& request);

// Convenience wrappers.
Result<HttpResponse> httpGet(const std::string& url, long timeout_ms = 0);
Result<HttpResponse> httpPost(const std::string& url, std::string body, HeaderList headers = {},
                              long timeout_ms = 0);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace pf
