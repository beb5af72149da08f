// B-rep metadata from the conversion service's POST /step-meta, cached beside
// the GLB cache as K.step-meta.json with the service's text unchanged.
#pragma once
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace pf {

// The metadata; nullopt when the service answers 404 (endpoint not deployed).
// A cached file that parses answers without any network access, unless it
// lacks `requiredMember` (an entry written by an older service): then the
// service is asked again and the entry replaced.
Result<std::optional<Json>> fetchStepMeta(std::string_view step, std::string_view requiredMember = {});

}  // namespace pf
