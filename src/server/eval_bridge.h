// The mailbox between command-line clients and the page: queued snippets and
// their results, the forwarded console log, the page's view-state slots and
// the one-slot command.
#pragma once
#include <string>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

std::string newEvalId(EvalQueue& eval);
void pushConsoleEntry(ConsoleLog& console, const std::string& level, const std::string& text);

Response postEval(EvalQueue& eval, const Request& request);
Response getEvalPending(EvalQueue& eval);
Response getEvalStatus(EvalQueue& eval, const Request& request);
Response postEvalResult(EvalQueue& eval, const Request& request);
// A client that gave up on its snippet takes it back, taken or not.
Response postEvalWithdraw(EvalQueue& eval, const Request& request);
Response postConsole(ConsoleLog& console, const Request& request);
Response getConsole(ConsoleLog& console, const Request& request);
// Replaces `slot` with a posted JSON body; keeps it when the body is not JSON.
Response postSlot(Guarded<Json>& slot, const Request& request);
Response getSlot(const Guarded<Json>& slot);
Response postCommand(PageMirror& page, const Request& request);
Response pollCommand(PageMirror& page);

}  // namespace pf::server
