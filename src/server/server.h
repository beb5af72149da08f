// The HTTP server: binds, announces, and serves every request on its own
// thread until the process ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/server_state.h"

namespace pf::server {

// The address to bind: NARVO_PINFORGE_BIND when set, else loopback only.
std::string bindAddress();

// Only returns on failure ("failed to bind <addr>:<port>: <reason>").
// `onBound` runs once the port is bound, with the real port, before any
// request is served.
Status runServer(std::shared_ptr<ServerState> state, const std::function<void(uint16_t)>& onBound = {});

// Waits for SIGINT on a dedicated thread; on it prints the shutdown line and
// exits 0. Blocks SIGINT in the calling thread (and so in threads it starts
// later), so call it before any other thread is started.
Status installInterruptHandler();

}  // namespace pf::server
