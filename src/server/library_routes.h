// Routes backed by the chip library directory and the footprint sources:
// /api/paths and /api/kicad-stock.
#pragma once
#include <optional>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

std::optional<Response> handleLibraryRoute(ServerState& state, const Request& request);

}  // namespace pf::server
