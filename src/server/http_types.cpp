#include "server/http_types.h"

#include "common/files.h"
#include "common/http_client.h"
#include "common/percent.h"
#include "common/utf8.h"

namespace pf::server {

std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string rest = target.substr(q + 1);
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

// "X.STP", "X.Step" and "X.step.stp" all name the chip "X": the sidecar and the baked file
// are named after it.
std::string chipStem(const std::optional<std::string>& source) {
  std::string s = source.value_or("");
  while (true) {
    const std::string lower = toLower(s);
    if (endsWith(lower, ".step")) s.resize(s.size() - 5);
    else if (endsWith(lower, ".stp")) s.resize(s.size() - 4);
    else return s;
  }
}

std::string decodeQueryValue(std::string_view text) { return sanitizeUtf8(percentDecode(text, true).bytes); }

}  // namespace pf::server
