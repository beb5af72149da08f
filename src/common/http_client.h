// HTTP client on libcurl: TLS verified against the system roots, redirects
// followed, optional time limits. A non-2xx status is not an error here; only
// transport failures are.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// Value of the first header whose name matches case-insensitively.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// The answer to httpPostStreamed: its body went to the sink, not here.
struct StreamedReply {
  long status = 0;        // 0 when no answer arrived
  HeaderList headers;     // of the final response
  bool complete = false;  // the transfer ended without error (the sink did not stop it either)
  std::string error;      // libcurl's text when not complete
};

// Takes each piece of an answer's body as it arrives, with the status it came
// under; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece, long status)>;

// A POST whose answer body is handed to `sink` rather than held, for answers
// streamed to a file or held up to a cap. Fails only when no transfer could be
// set up; a transport failure is told by the reply.
Result<StreamedReply> httpPostStreamed(const std::string& url, std::string_view body, const HeaderList& headers,
                                       long timeout_ms, const BodySink& sink);

}  // namespace pf
