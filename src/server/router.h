// Maps every request to one route by method and raw path.
#pragma once
#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response handleRequest(ServerState& state, const Request& request);

}  // namespace pf::server
