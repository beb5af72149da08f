// Client side of the conversion service's POST /bake: the chip's source STEP
// plus the validated transform and annotations in, a canonical STEP out.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace pf {

// The most of a baked STEP we accept; a longer answer is refused rather than
// cut, because a cut STEP would be written as if it were the bake.
inline constexpr size_t kMaxBakedStepBytes = 104857600;

// {"bake_meta": bakeMeta, "step_b64": base64(step)}
Json bakeRequest(std::string_view step, const Json& bakeMeta);

// The baked STEP; nullopt when the service answers 404 (endpoint not
// deployed). Errors: "POST <url>: ..." when the exchange fails or the status
// is 400 or more, "read body: ..." (also for an answer over `maxBytes`) and
// "/bake non-200: <body>".
Result<std::optional<std::string>> bakeStep(std::string_view step, const Json& bakeMeta,
                                            size_t maxBytes = kMaxBakedStepBytes);

}  // namespace pf
