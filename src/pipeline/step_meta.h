// B-rep metadata from the conversion service's POST /step-meta, cached beside
// the GLB cache as K.step-meta.json with the service's text unchanged.
#pragma once
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace pf {

// The metadata; nullopt when the service answers 404 (endpoint not deployed).
// A cached file that parses answers without any network access.
Result<std::optional<Json>> fetchStepMeta(std::string_view step);

}  // namespace pf
