// Request and response records the routes work on, independent of the HTTP
// library, so routes can be exercised directly in tests.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pf::server {

struct Request {
  std::string method;  // upper-case standard name
  std::string target;  // raw request target, undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The routing path: the raw target up to the first "?".
  std::string path() const;
  // The raw text after the first "?" up to the next "?" (empty when none).
  std::string query() const;
  std::optional<std::string> header(std::string_view name) const;  // first match, case-insensitive
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool exit_after_send = false;  // POST /shutdown
};

Json errorJson(const std::string& message);
Response jsonResponse(int status, const Json& value);
Response assetResponse(const std::string& content_type, std::string bytes);
void addNoCacheHeaders(Response& response);

// One JSON value with only blank trailing text; anything else is absent.
std::optional<Json> readJsonBody(const Request& request);

// application/x-www-form-urlencoded value decoding; invalid UTF-8 becomes U+FFFD.
std::string decodeQueryValue(std::string_view text);

// A query string's pairs in order, split at "&" and each at its first "=";
// keys as written, values decoded.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query);

// A query value's list, split at every `sep` ("|" by default); empty parts kept.
std::vector<std::string> barList(std::string_view value, char sep = '|');

}  // namespace pf::server
