// The validator's verdicts on the chip on screen, and the sign-off built on
// them. `detect` runs the same checks on a directory; here they run on what
// the session holds: the manifest, the footprint sources, the model's B-rep
// detection and the user's choices the page mirrors.
#pragma once
#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

// The page's mirror of the user's choices (pin 1, decorative names, board layouts, its measurement).
Response getChoicesRoute(const ChipState& chip);
Response postChoicesRoute(ChipState& chip, const Request& request);

// GET /api/checks: {status, checks, measurement, negotiation, footprints, gates,
// can_sign_off, blockers, record}. Query `scale` (a rescale factor), `pin1` (a corner) and
// `decorative` (names, "|"-separated) stand in for the mirrored choices; `body_dims`
// ("w,h,d" mm) is the body the page reads from the package text where the manifest
// declares none, for the measurement alone. The page's tabs draw these answers.
Response checksRoute(ChipState& chip, const Guarded<Model>& model, const EvalQueue& eval, const Request& request);

// POST /api/signoff/run {force?}: the gates, then the record built here, signed off as
// POST /api/signoff signs off a posted one. Blocked: 409 {error: "blocked", blockers}.
Response signoffRunRoute(ChipState& chip, const Guarded<Model>& model, const EvalQueue& eval, const Request& request);

}  // namespace pf::server
