// Routes backed by the chip library directory and the footprint sources:
// /api/paths and /api/kicad-stock.
#pragma once
#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response pathsRoute(const ChipState& chip, const Guarded<Model>& model);
Response kicadStockRoute(const Request& request);

}  // namespace pf::server
