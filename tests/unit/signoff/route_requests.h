// Requests and error bodies for driving the server's router directly in tests.
#pragma once
#include <string>
#include <utility>

#include "common/json.h"
#include "server/http_types.h"

namespace pf {

inline server::Request routeRequest(std::string method, std::string target, std::string body = "") {
  server::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  return r;
}
inline server::Request get(std::string target) { return routeRequest("GET", std::move(target)); }
inline server::Request post(std::string target, std::string body) {
  return routeRequest("POST", std::move(target), std::move(body));
}
// The body of a JSON error answer.
inline std::string err(const std::string& message) { return compactJson(Json{{"error", message}}); }

}  // namespace pf
