// Footprint sources against each other and against the chip's body, as the
// Footprint tab shows them: each source's pad envelope, whether two sources
// lay the same pads in the same places, and whether the body fits inside the
// widest envelope. Millimetres on footprint axes (x right, y down), as the
// files draw them.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "footprint/footprint_model.h"

namespace pf::checks {

inline constexpr double kAgreementTolMm = 0.05;
inline constexpr double kBodyFitTolMm = 0.2;

// The box of every pad, each taken with its rotation: Altium and Eagle write
// a SOIC's pads as 0.6 × 1.5 turned by 90°, which unturned would give the
// wrong envelope.
struct Extent {
  double width = 0, height = 0, cx = 0, cy = 0;
};
std::optional<Extent> footprintExtent(const FootprintDocument& doc);

// Two sources pad by pad. The pads of one number are compared as a set (an
// exposed pad split in parts, pads sharing a number): each is paired with its
// nearest counterpart of that number, and the counts must agree. Sizes are
// compared as the pads lie on the board. Paste-only apertures are not lands.
struct Agreement {
  size_t matched = 0, missing = 0, pos_off = 0, size_off = 0, total = 0;
  double max_delta = 0;
  bool ok = false;
};
Agreement pairAgreement(const FootprintDocument& a, const FootprintDocument& b, double tolMm = kAgreementTolMm);

// The body's two largest plan sizes against the envelope's, both sorted, so
// a footprint whose long side is its height compares like one whose long
// side is its width.
struct BodyFit {
  std::array<double, 2> chip{}, footprint{};
  double dx = 0, dy = 0;
  bool fits = false;
};
std::optional<BodyFit> bodyFit(const std::vector<double>& chipMm, const Extent& extent, double tolMm = kBodyFitTolMm);

Json toJson(const Extent& e);
Json toJson(const Agreement& a);
Json toJson(const BodyFit& f);

}  // namespace pf::checks
