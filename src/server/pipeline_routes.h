// Routes backed by the conversion pipeline: model upload, step metadata,
// sign-off, generated geometry and datasheet-extraction data. The router's
// table says which method and path reach each.
#pragma once
#include <string>

#include "server/http_types.h"
#include "server/server_state.h"

namespace pf::server {

Response loadRoute(Guarded<Model>& model, const Request& request);
Response stepMetaRoute(const Guarded<Model>& model);
Response getSignoffRoute(const ChipState& chip);
Response postSignoffRoute(ChipState& chip, const Guarded<Model>& model, const Request& request);
// Writes the sidecar of `record` and bakes the model on screen: the sign-off itself, whoever built the record.
Response signOffRecord(ChipState& chip, const Guarded<Model>& model, Json record);
// /api/docmine, /api/docmine-pads, /api/docmine-chip3d and /api/docmine-svg by the request's path.
Response docmineRoute(const ChipState& state, const Request& request);
// The chip's or the footprint's, as the path names it.
Response generateRoute(const ChipState& state, const std::string& path);
Response annotationsRoute(const ChipState& state, const std::string& path);

}  // namespace pf::server
