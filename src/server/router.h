// Every route's facts in one table: method, path, whether another origin may
// send it, how large a body it takes, and the function that answers it. The
// request guard, the body cap and the dispatch all read this table.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

// The largest body any route takes (a STEP upload).
inline constexpr size_t kMaxUploadBytes = 512ull * 1024 * 1024;
// A route that names no cap of its own.
inline constexpr size_t kDefaultBodyCap = 1024 * 1024;

enum class Match {
  Exact,     // the whole path
  Prefix,    // the path starts with `path` (and ends with `suffix` when one is given)
  PageFile,  // one of the page's own files (server/assets.h)
};

enum class Access {
  ReadOnly,  // a safe method here only reads: a page of another origin may send it
  Changes,   // changes or consumes state: only the page itself and clients outside a browser
};

using RouteHandler = Response (*)(ServerState& state, const Request& request);

struct Route {
  const char* method;  // nullptr: any method
  Match match;
  const char* path;
  const char* suffix;  // with Prefix: the path must also end so; nullptr when not
  Access access;
  size_t body_cap;     // decoded bytes; more is answered 413 unread
  RouteHandler handler;
  bool raw_body = false;  // the body is not JSON (a STEP upload)
};

std::span<const Route> routeTable();

// The route for a method and a raw path. The first route in the table whose
// path matches decides the path: another method on it finds none, even where
// a later, wider pattern would take that method.
const Route* findRoute(std::string_view method, std::string_view path);

// GET/HEAD/OPTIONS on a path that has a read-only route.
bool isReadOnlyRequest(const Request& request);

// The most body bytes the route accepts, after any Content-Encoding is undone;
// larger bodies are answered 413 unread.
size_t bodyCapFor(std::string_view method, std::string_view path);

Response handleRequest(ServerState& state, const Request& request);

}  // namespace pf::server
