// Commands that drive the open viewer page through the evaluation bridge,
// plus `console`, which tails the page's forwarded console.
#pragma once
#include "cli/parser.h"
#include "common/result.h"

namespace pf::cli {

Status runListComponents(const CliCommand& c);
Status runVisibilityCommand(const CliCommand& c);  // isolate, show, hide, show-all, frame
Status runScreenshot(const CliCommand& c);
Status runEval(const CliCommand& c);
Status runConsole(const CliCommand& c);
Status runPlacePin1(const CliCommand& c);
Status runSetOverlay(const CliCommand& c);
Status runSignOff(const CliCommand& c);

// Snippet builders, exposed for tests.
Result<std::string> placePin1Snippet(const CliCommand& c);
Result<std::string> setOverlaySnippet(const std::string& kind, const std::string& state);

}  // namespace pf::cli
