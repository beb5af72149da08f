/*
 * Offers each request to the pipeline routes first, and to the library routes only when those
 * decline it.
 */
#include "server/extra_routes.h"

#include "server/library_routes.h"
#include "server/pipeline_routes.h"

namespace pf::server {

std::optional<Response> handleExtraRoute(ServerState& state, const Request& request) {
  if (auto r = handlePipelineRoute(state, request)) return r;
  return handleLibraryRoute(state, request);
}

}  // namespace pf::server
