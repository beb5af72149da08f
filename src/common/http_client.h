// HTTP client on libcurl: TLS verified against the system roots, redirects
// followed, optional time limits. A non-2xx status is not an error here; only
// transport failures are.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

struct curl_slist;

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
// Value of the first header whose name matches case-insensitively.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// The pieces of httpSend for transfers that treat the body themselves (streamed to a file,
// held up to a cap). `curl` is a libcurl easy handle (CURL*).
struct CurlSetup {
  curl_slist* headers = nullptr;  // free with curl_slist_free_all after the transfer
};
// Global libcurl initialisation, once per process.
void initCurlOnce();
// URL, no signals, redirects, the error buffer (CURL_ERROR_SIZE bytes), the request headers
// and the response-header capture into `responseHeaders`.
CurlSetup applyCurlDefaults(void* curl, const std::string& url, const HeaderList& requestHeaders, char* errbuf,
                            HeaderList* responseHeaders);
// Sets a POST of `body`; the bytes must outlive the transfer.
void setCurlPostBody(void* curl, std::string_view body);

}  // namespace pf
