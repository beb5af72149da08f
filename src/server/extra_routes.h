// Routes served by the pipeline and footprint modules (model upload, chip
// library data, step metadata, sign-off, generated geometry, datasheet data).
// Returns nullopt when the request is none of them.
#pragma once
#include <optional>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

std::optional<Response> handleExtraRoute(ServerState& state, const Request& request);

}  // namespace pf::server
