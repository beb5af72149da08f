// `view FILE` and the shared tail of every command that serves in the
// foreground.
#pragma once
#include <memory>
#include <string>

#include "cli/parser.h"
#include "common/json.h"
#include "common/result.h"
#include "pipeline/step_cache.h"
#include "server/server_state.h"

namespace pf::cli {

Status runView(const CliCommand& c);

// Prints the converting line, converts, prints the cache line. Errors are
// already reported with the conversion-failed ERROR line.
Result<ConversionResult> convertWithProgress(const std::string& path, const std::string& bytes);

// Interrupt handler, optional tab, running line, foreground server.
Status serveForeground(std::shared_ptr<server::ServerState> state, const CliCommand& c);

}  // namespace pf::cli
