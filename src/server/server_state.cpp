#include "server/server_state.h"

namespace pf::server {

std::shared_ptr<ServerState> makeServerState(std::optional<std::string> model_glb_path,
                                             std::optional<std::string> source,
                                             std::optional<std::string> source_type, uint16_t port) {
  auto state = std::make_shared<ServerState>();
  state->port = port;
  state->model_glb_path.set(std::move(model_glb_path));
  state->source.set(std::move(source));
  state->source_type.set(std::move(source_type));
  return state;
}

}  // namespace pf::server
