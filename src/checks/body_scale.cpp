/*
 * Decides whether a model's body matches the manifest and, when it does not, whether a wrong
 * length unit explains it. The manifest gives declared sizes, the detection gives a box, and each
 * candidate factor is scored by its worst axis; the lowest score wins. Declarations with all three
 * sizes go through one shared negotiation, which the check and both JSON reports use, while
 * incomplete ones have their own comparison that only the check uses. A factor reaches the caller
 * only when the body fits within the tolerance.
 */
#include "checks/body_scale.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>

#include "checks/check_text.h"

namespace pf::checks {

namespace {

struct Candidate {
  double factor;
  const char* label;
  const char* reason;  // what the Measurements tab says of it
};
const std::array<Candidate, 6> kCandidates = {{
    {1.0, "×1", "Declared unit honored — STEP says mm and is mm."},
    {1.0 / 25.4, "÷25.4", "STEP says mm but the file is really inches (US-mfr CAD export)."},
    {1.0 / 1000, "÷1000", "STEP says mm but the file is really metres (Fusion export bug)."},
    {25.4, "×25.4", "STEP says inches but the file is really mm."},
    {1000.0, "×1000", "STEP says metres but the file is really mm."},
    {1.0 / 10, "÷10", "STEP says mm but the file is really cm."},
}};

// Takes the body through a callback because its seated height can depend on the factor. For a
// declared 4.9 × 3.9 × 1.75 and a detected 124.46 × 99.06 × 44.45, ×1 is off by 24.4 (2440 %) on
// each axis, while ÷25.4 gives the declared sizes and wins with about 0.
ScaleChoice negotiateWith(const std::vector<double>& declaredMm,
                          const std::function<std::vector<double>(double)>& detectedFor) {
  ScaleChoice best;
  bool any = false;
  std::vector<double> declared = declaredMm;
  std::sort(declared.begin(), declared.end());
  std::vector<ScaleChoice::Score> scores;
  for (const auto& [factor, label, reason] : kCandidates) {
    std::vector<double> scaled;
    for (double v : detectedFor(factor)) scaled.push_back(std::abs(v) * factor);
    std::vector<double> sorted = scaled;
    std::sort(sorted.begin(), sorted.end());
    double maxPct = 0;
    // Smallest is compared with smallest, and so on. An axis missing on either side, or declared
    // as zero or less, counts as infinitely far off, so that candidate cannot pass.
    for (size_t i = 0; i < 3; ++i) {
      const double pct = i < sorted.size() && i < declared.size() && declared[i] > 0
                             ? std::abs(sorted[i] - declared[i]) / declared[i]
                             : INFINITY;
      if (!(pct <= maxPct)) maxPct = pct;
    }
    scores.push_back({factor, label, reason, maxPct});
    if (!any || maxPct < best.maxPct) {
      // The scaled sizes are kept in x, y, height order, not sorted. The pass flag and the list of
      // scores are filled in after the loop.
      best = {factor, label, maxPct, false, scaled, {}};
      any = true;
    }
  }
  best.passes = withinScaleTolerance(best.maxPct);
  best.candidates = std::move(scores);
  return best;
}

// The detail of a negotiated body size, the same for whole and partial declarations.
std::string bodyDetail(const ScaleChoice& s, const std::vector<double>& raw, const std::vector<double>& declared) {
  const bool unit = std::abs(s.factor - 1.0) < 1e-9;
  // The raw sizes are printed before any rescale; the label tells the reader which factor made
  // them fit.
  if (s.passes && unit) return "body " + dims(raw) + " within ±5 % of the declared " + dims(declared);
  if (s.passes)
    return "body " + dims(raw) + " fits the declared " + dims(declared) + " only rescaled " + s.label +
           " (wrong length unit); the other checks use the rescaled model";
  return "body " + dims(raw) + " is off the declared " + dims(declared) + " by " + fmt(s.maxPct * 100, 1) +
         " % at best (" + s.label + ")";
}

// Only a fit at ×1 passes. A body that fits after a rescale still fails this check, even though
// its factor is handed on to the other checks. The worst axis is stored here as a percentage:
// 0.032 becomes 3.2.
Check bodyCheck(const ScaleChoice& s, const std::vector<double>& raw, Json expected, std::string detail) {
  const bool unit = std::abs(s.factor - 1.0) < 1e-9;
  Json found = {{"body_mm", roundAll(raw)}, {"rescale", s.label}, {"max_axis_pct", round4(s.maxPct * 100)}};
  return check("body_size", s.passes && unit ? "pass" : "fail", std::move(expected), std::move(found), std::move(detail));
}

// A manifest that declares some axes only (KiCad names give length × width
// and no height): the declared plan sizes against the model's plan sizes,
// both sorted, and a declared height against the seated height. The unit
// rescale is negotiated on those axes alone.
std::optional<Check> partialBodyCheck(const Json& spec, const Detection& detection, double& factor) {
  // The plan sizes lose their positions here, so length and width may be declared in either order;
  // the height stays apart and is never swapped with them.
  const DeclaredAxes axes = declaredBodyAxes(spec);
  std::vector<double> plan;
  for (int i = 0; i < 2; ++i)
    if (axes[i]) plan.push_back(*axes[i]);
  const std::optional<double> height = axes[2];
  if (plan.empty() && !height) return std::nullopt;
  std::sort(plan.begin(), plan.end());
  ScaleChoice best;
  bool any = false;
  for (const auto& [f, label, reason] : kCandidates) {
    const std::vector<double> body = detectedBody(detection, f);
    // Without a box there is nothing to compare, and the caller reports a skip instead of a
    // failure.
    if (body.size() < 3) return std::nullopt;
    std::vector<double> found{std::abs(body[0]) * f, std::abs(body[1]) * f};
    std::sort(found.begin(), found.end());
    double maxPct = 0;
    std::vector<double> compared;
    if (plan.size() == 2) {
      // Declared axes are kept only when above zero, so these divisions need no check of their
      // own.
      for (int i = 0; i < 2; ++i) maxPct = std::max(maxPct, std::abs(found[i] - plan[i]) / plan[i]);
      compared = found;
    } else if (plan.size() == 1) {
      // A single declared side is held against whichever model side is nearer: 3.0 declared
      // against 3.1 × 3.9 gives 0.033 and 0.3, so 3.1 is compared.
      const double a = std::abs(found[0] - plan[0]) / plan[0], b = std::abs(found[1] - plan[0]) / plan[0];
      maxPct = std::min(a, b);
      compared = {a <= b ? found[0] : found[1]};
    }
    if (height) {
      const double h = std::abs(body[2]) * f;
      maxPct = std::max(maxPct, std::abs(h - *height) / *height);
      compared.push_back(h);
    }
    if (!any || maxPct < best.maxPct) {
      best = {f, label, maxPct, false, compared, {}};
      any = true;
    }
  }
  best.passes = withinScaleTolerance(best.maxPct);
  // On a failed fit the caller's factor stays untouched, so a best but wrong guess does not
  // rescale the later checks.
  if (best.passes) factor = best.factor;
  std::vector<double> declared = plan;
  if (height) declared.push_back(*height);
  std::string missing;
  if (plan.size() < 2) missing = plan.empty() ? "length and width" : "one plan side";
  if (!height) missing += std::string(missing.empty() ? "" : " and ") + "height";
  const std::vector<double> raw = detectedBody(detection, 1.0);
  // The dereference relies on the early return above: at least one axis was read from
  // body_dims_mm, so the member exists.
  return bodyCheck(best, raw, *member(spec, "body_dims_mm"),
                   bodyDetail(best, raw, declared) + "; " + missing + " not declared, not checked");
}

}  // namespace

// The result is not scaled; the factor only converts the gap under the body to real millimetres
// for the seat rule. Callers multiply the sizes themselves.
std::vector<double> detectedBody(const Detection& detection, double factor) {
  const std::optional<Box3>& box = detection.has_body ? detection.body_box : detection.model_box;
  if (!box) return {};
  const Vec3 &lo = box->min, &hi = box->max;
  double height = hi[2] - lo[2];
  // The body's own bottom is the seat when the model's lowest point lies more
  // than 0.5 mm (after the rescale) below it, as the Measurements tab measures it.
  if (detection.has_body) {
    // With no seating plane the body's own bottom stands in, which makes the gap zero.
    const double seat = detection.seating_plane_z.value_or(lo[2]);
    // For a body from 0.8 to 2.3 over a seat at 0, factor 1 sees a 0.8 mm gap and gives a height
    // of 1.5; at 1/25.4 the gap is 0.03 mm and the height is 2.3. A model on balls is measured
    // from the seat whatever the gap.
    height = hi[2] - (detection.on_balls || (lo[2] - seat) * factor <= 0.5 ? seat : lo[2]);
  }
  return {hi[0] - lo[0], hi[1] - lo[1], height};
}

// The detected sizes are the same for every factor here, so the seat rule is not applied again per
// candidate.
ScaleChoice negotiateScale(const std::vector<double>& declaredMm, const std::vector<double>& detectedMm) {
  return negotiateWith(declaredMm, [&detectedMm](double) { return detectedMm; });
}

DeclaredAxes declaredBodyAxes(const Json& spec) {
  DeclaredAxes out;
  const Json* d = member(spec, "body_dims_mm");
  if (d == nullptr || !d->is_array() || d->size() < 2 || d->size() > 3) return out;
  // Entries keep their position: [null, 3, 1] leaves the first side empty and still sets the
  // second side and the height.
  for (size_t i = 0; i < d->size(); ++i)
    if (auto n = finiteNumber(&(*d)[i]); n && *n > 0) out[i] = *n;
  return out;
}

std::optional<std::vector<double>> declaredBodyDims(const Json& spec) {
  // A three-entry array settles the matter: one entry that is not a finite number returns nothing,
  // without a look at the text, and leaves the rest to the partial check. An array of two falls
  // through to the text, where a full tuple takes precedence over it.
  if (const Json* d = member(spec, "body_dims_mm"); d && d->is_array() && d->size() == 3) {
    std::vector<double> out;
    for (const Json& v : *d) {
      auto n = finiteNumber(&v);
      if (!n) return std::nullopt;
      out.push_back(*n);
    }
    return out;
  }
  auto text = stringMember(spec, "package");
  // The description is read only when the package is missing or empty, not when the package text
  // lacks a size.
  if (!text || text->empty()) text = stringMember(spec, "description");
  if (!text) return std::nullopt;
  static const std::regex re("(\\d+(?:\\.\\d+)?)\\s*(?:×|x|X)\\s*(\\d+(?:\\.\\d+)?)\\s*(?:×|x|X)\\s*(\\d+(?:\\.\\d+)?)\\s*mm",
                             std::regex::icase);
  std::smatch m;
  // The first match counts, and the unit must follow the third number: "SOIC 4.9x3.9x1.75mm" gives
  // 4.9, 3.9 and 1.75.
  if (!std::regex_search(*text, m, re)) return std::nullopt;
  return std::vector<double>{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

// A whole declaration is tried first, then a partial one, then the check is skipped. With all
// three sizes declared but no box detected, every axis is infinitely off and the check fails.
Check bodySizeCheck(const Json& spec, const Detection& detection, double& factor) {
  if (auto declared = declaredBodyDims(spec)) {
    ScaleChoice s = negotiateWith(*declared, [&detection](double f) { return detectedBody(detection, f); });
    const std::vector<double> raw = detectedBody(detection, 1.0);
    if (s.passes) factor = s.factor;
    return bodyCheck(s, raw, roundAll(*declared), bodyDetail(s, raw, *declared));
  }
  if (auto partial = partialBodyCheck(spec, detection, factor)) return std::move(*partial);
  return check("body_size", "skip", nullptr, roundAll(detectedBody(detection, 1.0)), "the manifest declares no body_dims_mm");
}

namespace {

// The Measurements tab's negotiation: a whole declared body against the
// detected one; nullopt when either is missing.
std::optional<ScaleChoice> tabNegotiation(const std::optional<std::vector<double>>& declared, const Detection& detection) {
  // Partial declarations end here too, so both reports are null for them even when the check
  // itself gives a verdict.
  if (!declared || detectedBody(detection, 1.0).size() < 3) return std::nullopt;
  return negotiateWith(*declared, [&detection](double f) { return detectedBody(detection, f); });
}

}  // namespace

// Without a fit the applied scale falls back to 1, while max_axis_pct still tells how far off the
// best candidate was. That value is a fraction here, 0.032 for 3.2 %, unlike the percentage under
// the same key in the check.
Json measurementJson(const Json& spec, const Detection& detection) {
  const auto declared = declaredBodyDims(spec);
  const auto negotiated = tabNegotiation(declared, detection);
  if (!negotiated) return nullptr;
  const ScaleChoice& s = *negotiated;
  const std::vector<double> raw = detectedBody(detection, 1.0);
  const bool unit = std::abs(s.factor - 1.0) < 1e-9;
  return Json{{"applied_label", s.passes ? s.label : "×1"},
              {"applied_scale", s.passes ? s.factor : 1.0},
              {"declared_mm", *declared},
              {"detected_mm", raw},
              {"detected_source", detection.has_body ? "Body" : "__model__"},
              {"max_axis_pct", s.maxPct},
              {"passes", s.passes},
              {"status", !s.passes ? "✗" : unit ? "●" : "◐"},
              {"up_axis", detection.up_axis}};
}

Json negotiationJson(const Json& spec, const Detection& detection) {
  const auto negotiated = tabNegotiation(declaredBodyDims(spec), detection);
  if (!negotiated) return nullptr;
  const ScaleChoice& s = *negotiated;
  Json candidates = Json::array();
  std::string reason;
  for (const auto& c : s.candidates) {
    candidates.push_back({{"factor", c.factor}, {"label", c.label}, {"max_pct", c.maxPct}, {"reason", c.reason}});
    // The labels in the candidate table are distinct, so exactly one score supplies the reason.
    if (c.label == s.label) reason = c.reason;
  }
  return Json{{"label", s.label},           {"reason", reason},       {"factor", s.factor},
              {"max_pct", s.maxPct},        {"passes", s.passes},     {"scaled_mm", s.scaledMm},
              {"tolerance", kScaleTolerance}, {"candidates", candidates}};
}

}  // namespace pf::checks
