// Session, model, editor and datasheet routes.
#pragma once
#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response healthRoute(const ServerState& state);
Response stateRoute(const Guarded<Model>& model, const PageMirror& page);
Response modelGlbRoute(const Guarded<Model>& model);
// verb is "open" or "reveal"; only paths in the chip library, the caches or
// what the server was started on (403 otherwise).
Response editorRoute(ServerState& state, const Request& request, const std::string& verb);
Response datasheetRoute(const ChipState& chip);
Response getSpecRoute(const ChipState& chip);
Response postSpecRoute(ChipState& chip, const Request& request);

}  // namespace pf::server
