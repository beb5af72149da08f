// Routes backed by the conversion pipeline: model upload, step metadata,
// sign-off, generated geometry and datasheet-extraction data. The router's
// table says which method and path reach each.
#pragma once
#include <string>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response loadRoute(ServerState& state, const Request& request);
Response stepMetaRoute(ServerState& state);
Response getSignoffRoute(ServerState& state);
Response postSignoffRoute(ServerState& state, const Request& request);
// /api/docmine, /api/docmine-pads, /api/docmine-chip3d and /api/docmine-svg by the request's path.
Response docmineRoute(ServerState& state, const Request& request);
// The chip's or the footprint's, as the path names it.
Response generateRoute(ServerState& state, const std::string& path);
Response annotationsRoute(ServerState& state, const std::string& path);

}  // namespace pf::server
