#include "server/extra_routes.h"

namespace pf::server {

std::optional<Response> handleExtraRoute(ServerState&, const Request&) { return std::nullopt; }

}  // namespace pf::server
