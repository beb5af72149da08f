// `view-library DIR`: prepares a chip session from its library directory and
// then serves like `view`.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cli/parser.h"
#include "common/result.h"
#include "server/server_state.h"

namespace pf::cli {

Status runViewLibrary(const CliCommand& c);

// Resolves the chip's files, converts its STEP model, loads the manifest and
// every footprint source, prints one line per finding and records the
// directory as the last library. The state is ready to serve.
Result<std::shared_ptr<server::ServerState>> openChipLibrary(const std::string& dir, uint16_t port);

}  // namespace pf::cli
