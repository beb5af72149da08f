/*
 * Splits a raw request target into path, query and decoded pairs, and builds responses that forbid
 * caching. Text from query() goes to queryPairs(), which decodes values only after splitting, so
 * an escaped "&" stays inside its value. barList() then cuts a decoded value, so an escaped
 * separator does split there. Both response builders finish through addNoCacheHeaders(), which
 * appends its headers without replacing any already present.
 */
#include "server/http_types.h"

#include "common/files.h"
#include "common/http_client.h"
#include "common/percent.h"
#include "common/utf8.h"

namespace pf::server {

// Without a "?" find gives npos, and substr then keeps the whole target.
std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string rest = target.substr(q + 1);
  // For "/a?x=1?y=2" this leaves "x=1".
  return rest.substr(0, rest.find('?'));
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

Json errorJson(const std::string& message) { return Json{{"error", message}}; }

void addNoCacheHeaders(Response& response) {
  response.headers.emplace_back("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  response.headers.emplace_back("Pragma", "no-cache");
  response.headers.emplace_back("Surrogate-Control", "no-store");
}

Response jsonResponse(int status, const Json& value) {
  Response r;
  r.status = status;
  r.body = compactJson(value);
  r.headers.emplace_back("Content-Type", "application/json");
  addNoCacheHeaders(r);
  return r;
}

Response assetResponse(const std::string& content_type, std::string bytes) {
  Response r;
  r.body = std::move(bytes);
  r.headers.emplace_back("Content-Type", content_type);
  addNoCacheHeaders(r);
  return r;
}

std::optional<Json> readJsonBody(const Request& request) { return parseJson(request.body); }

// Decoding comes first because percent escapes can themselves produce invalid UTF-8.
std::string decodeQueryValue(std::string_view text) { return sanitizeUtf8(percentDecode(text, true).bytes); }

// An empty value gives one empty part, not an empty list.
std::vector<std::string> barList(std::string_view value, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t bar = value.find(sep, from);
    out.emplace_back(value.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
    if (bar == std::string_view::npos) return out;
    from = bar + 1;
  }
}

std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // The "<=" lets a last empty piece through: "a=1&" gives ("a", "1") and ("", ""), and an empty
  // query gives one empty pair.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    auto eq = pair.find('=');
    out.emplace_back(std::string(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decodeQueryValue(pair.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

}  // namespace pf::server
