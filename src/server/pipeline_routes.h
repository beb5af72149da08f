// Routes backed by the conversion pipeline: model upload, step metadata,
// sign-off, generated geometry and datasheet-extraction data.
#pragma once
#include <optional>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

std::optional<Response> handlePipelineRoute(ServerState& state, const Request& request);

}  // namespace pf::server
