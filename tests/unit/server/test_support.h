/*
 * Builds request values and reads response values, so tests can compare plain data.
 */
#pragma once
#include <string>

#include "common/json.h"
#include "server/http_types.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf::server::test {

inline Request req(std::string method, std::string target, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  return r;
}

// A body that does not parse becomes the string "<not json>", which a comparison then reports as a
// mismatch.
inline Json bodyJson(const Response& r) { return parseJson(r.body).value_or(Json("<not json>")); }

// Names match case-sensitively; the first of repeated headers wins.
inline std::optional<std::string> headerOf(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace pf::server::test
