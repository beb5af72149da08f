// The mailbox between command-line clients and the page: queued snippets and
// their results, the forwarded console log, the page's view-state slots and
// the one-slot command.
#pragma once
#include <string>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

std::string newEvalId(ServerState& state);
void pushConsoleEntry(ServerState& state, const std::string& level, const std::string& text);

Response postEval(ServerState& state, const Request& request);
Response getEvalPending(ServerState& state);
Response getEvalStatus(ServerState& state, const Request& request);
Response postEvalResult(ServerState& state, const Request& request);
// A client that gave up on its snippet takes it back, taken or not.
Response postEvalWithdraw(ServerState& state, const Request& request);
Response postConsole(ServerState& state, const Request& request);
Response getConsole(ServerState& state, const Request& request);
// Replaces `slot` with a posted JSON body; keeps it when the body is not JSON.
Response postSlot(Guarded<Json>& slot, const Request& request);
Response getSlot(const Guarded<Json>& slot);
Response postCommand(ServerState& state, const Request& request);
Response pollCommand(ServerState& state);

}  // namespace pf::server
