/*
 * Moves the starting model and chip into a new session's locked records.
 */
#include "server/server_state.h"

namespace pf::server {

std::shared_ptr<ServerState> makeServerState(Model model, Chip chip, uint16_t port) {
  auto state = std::make_shared<ServerState>();
  // A plain field with no lock, so it is set before threads share the state.
  state->port = port;
  state->model.set(std::move(model));
  state->chip.record.set(std::move(chip));
  return state;
}

}  // namespace pf::server
