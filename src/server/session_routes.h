// Session, model, editor and datasheet routes.
#pragma once
#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response healthRoute(const ServerState& state);
Response stateRoute(ServerState& state);
Response modelGlbRoute(ServerState& state);
// verb is "open" or "reveal"; only paths in the chip library, the caches or
// what the server was started on (403 otherwise).
Response editorRoute(ServerState& state, const Request& request, const std::string& verb);
Response datasheetRoute(ServerState& state);
Response getSpecRoute(ServerState& state);
Response postSpecRoute(ServerState& state, const Request& request);

}  // namespace pf::server
