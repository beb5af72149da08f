// The checks of a headless `detect` run: the B-rep detection of the
// conversion service's step metadata against the chip's manifest and every
// footprint source. Pure functions on JSON, so tests feed them directly.
//
// Each check is {id, status, expected, found, detail}; status is "pass",
// "warn", "fail" or "skip". A check about one footprint source carries the
// source after a colon ("pins_over_pads:kicad").
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pf::cli {

struct DetectCheck {
  std::string id;
  std::string status;
  Json expected = nullptr;
  Json found = nullptr;
  std::string detail;
};

Json toJson(const DetectCheck& c);

// One footprint source: its key ("kicad", "fusion", "altium", "datasheet",
// "stock") and its footprint document; `error` set when it could not be read.
struct FootprintSource {
  std::string name;
  Json doc = nullptr;
  std::string error;
};

// The unit rescale the Measurements tab negotiates: the candidate factor that
// brings the detected body closest to the declared one, passing within ±5 %
// on every axis (sizes sorted, so orientation does not matter).
struct ScaleChoice {
  double factor = 1.0;
  std::string label = "×1";
  double maxPct = 0;
  bool passes = false;
  std::vector<double> scaledMm;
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

// Every check for one chip. `detection` is the "detection" member of the step
// metadata.
std::vector<DetectCheck> runDetectChecks(const Json& spec, const Json& detection,
                                         const std::vector<FootprintSource>& sources);

// "fail" if any check fails, else "warn" if any warns, else "pass".
std::string overallStatus(const std::vector<DetectCheck>& checks);

}  // namespace pf::cli
