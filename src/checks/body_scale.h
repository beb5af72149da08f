// The body size against the manifest, and the unit rescale that follows from
// it: a model drawn in inches or micrometres is still checked, rescaled, once
// its body fits the declared one at some candidate factor.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "checks/detection.h"
#include "common/json.h"

namespace pf::checks {

// The unit rescale the Measurements tab negotiates: the candidate factor that
// brings the detected body closest to the declared one, passing within ±5 %
// on every axis (sizes sorted, so orientation does not matter).
struct ScaleChoice {
  double factor = 1.0;
  std::string label = "×1";
  double maxPct = 0;
  bool passes = false;
  std::vector<double> scaledMm;
  struct Score {
    double factor;
    std::string label, reason;
    double maxPct;
  };
  std::vector<Score> candidates;  // every factor tried, in order (full declarations only)
};
inline constexpr double kScaleTolerance = 0.05;
// A body exactly 5 % off (1.9 mm for 2 mm) lands a rounding error either side.
inline bool withinScaleTolerance(double maxPct) { return maxPct <= kScaleTolerance + 1e-9; }
ScaleChoice negotiateScale(const std::vector<double>& declaredMm, const std::vector<double>& detectedMm);

// `body_dims_mm`, else a "W×H×D mm" tuple in `package` (or `description`).
std::optional<std::vector<double>> declaredBodyDims(const Json& spec);

// The axes a `body_dims_mm` of two or three entries declares, a null or
// missing entry left out: [0] and [1] the plan sizes, [2] the height.
using DeclaredAxes = std::array<std::optional<double>, 3>;
DeclaredAxes declaredBodyAxes(const Json& spec);

// The detected body [x, y, seated height] for a candidate factor, in the
// model's own millimetres; empty when the detection has no box.
std::vector<double> detectedBody(const Detection& detection, double factor);

// The body_size check. `factor` becomes the negotiated unit rescale when the
// body fits at one; it stays as it was otherwise.
Check bodySizeCheck(const Json& spec, const Detection& detection, double& factor);

// The Measurements tab's object for a detection, as the sign-off record
// carries it: the declared and detected body, the rescale the body_size check
// negotiates, its worst axis and its pill. Null when either body is missing.
Json measurementJson(const Json& spec, const Detection& detection);

// How the Measurements tab's rescale was found, for the tab to show: the best
// candidate (passing or not), its reason, the body it gives and every
// candidate's worst axis. Null when either body is missing.
Json negotiationJson(const Json& spec, const Detection& detection);

}  // namespace pf::checks
