/*
 * Measures footprints and compares them, with each other and with the chip's body. footprintExtent
 * joins the pad boxes into one envelope, which bodyFit then takes as its input. pairAgreement
 * stands apart: it groups the copper pads of two documents by number and pairs them within each
 * number. The functions keep no state, and the toJson overloads only write the results out.
 */
#include "checks/source_comparison.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "checks/pad_geometry.h"

namespace pf::checks {

namespace {

struct Placed {
  double x, y, w, h;
};

// Copper pads by number, each as it lies: centre and the size of its box.
std::map<std::string, std::vector<Placed>> padsByNumber(const FootprintDocument& doc) {
  std::map<std::string, std::vector<Placed>> out;
  for (const FootprintPad& p : doc.pads) {
    if (!isCopper(p)) continue;
    auto b = padBox(p);
    // This check has to come before p.at is dereferenced below; a pad that yields no box is left
    // out of the comparison.
    if (!b) continue;
    out[p.number].push_back({(*p.at)[0], (*p.at)[1], b->maxX - b->minX, b->maxY - b->minY});
  }
  return out;
}

}  // namespace

std::optional<Extent> footprintExtent(const FootprintDocument& doc) {
  // Starting from the infinities lets the first box set all four limits. Pads that are not copper
  // count here too, unlike in pairAgreement.
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (const FootprintPad& p : doc.pads) {
    auto b = padBox(p);
    if (!b) continue;
    x0 = std::min(x0, b->minX);
    x1 = std::max(x1, b->maxX);
    y0 = std::min(y0, b->minY);
    y1 = std::max(y1, b->maxY);
  }
  // With no box at all x0 is still +INFINITY and x1 -INFINITY, so the test fails and there is no
  // extent.
  if (!(x0 <= x1)) return std::nullopt;
  return Extent{x1 - x0, y1 - y0, (x0 + x1) / 2, (y0 + y1) / 2};
}

Agreement pairAgreement(const FootprintDocument& a, const FootprintDocument& b, double tolMm) {
  Agreement out;
  auto A = padsByNumber(a), B = padsByNumber(b);
  std::vector<std::string> numbers;
  // All numbers of `a`, then those only `b` has, so each number is judged once.
  for (const auto& [n, _] : A) numbers.push_back(n);
  for (const auto& [n, _] : B)
    if (!A.count(n)) numbers.push_back(n);
  for (const std::string& n : numbers) {
    ++out.total;
    auto ia = A.find(n), ib = B.find(n);
    // Unequal counts make the whole number missing, without measuring any pad. Equal counts also
    // ensure that `left` still holds a pad for each step of the loop below.
    if (ia == A.end() || ib == B.end() || ia->second.size() != ib->second.size()) {
      ++out.missing;
      continue;
    }
    ++out.matched;
    // A copy, because matched pads are taken out of it.
    std::vector<Placed> left = ib->second;
    double worstDist = 0, worstSize = 0;
    for (const Placed& p : ia->second) {
      size_t best = 0;
      double bestD = INFINITY;
      for (size_t i = 0; i < left.size(); ++i) {
        const double d = std::hypot(p.x - left[i].x, p.y - left[i].y);
        // Pads of `a` choose in document order among those still free; on equal distance the
        // earlier one wins.
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      const Placed q = left[best];
      // Without this, two pads could be paired with the same counterpart.
      left.erase(left.begin() + static_cast<long>(best));
      worstDist = std::max(worstDist, bestD);
      worstSize = std::max({worstSize, std::abs(p.w - q.w), std::abs(p.h - q.h)});
    }
    // Counted once per number, by its worst pad; one number can add to both pos_off and size_off.
    if (worstDist > tolMm) ++out.pos_off;
    if (worstSize > tolMm) ++out.size_off;
    // Position only; a difference in size does not show in max_delta.
    out.max_delta = std::max(out.max_delta, worstDist);
  }
  out.ok = out.pos_off == 0 && out.size_off == 0 && out.missing == 0;
  return out;
}

std::optional<BodyFit> bodyFit(const std::vector<double>& chipMm, const Extent& extent, double tolMm) {
  if (chipMm.size() < 2) return std::nullopt;
  std::vector<double> chip;
  for (double v : chipMm) chip.push_back(std::abs(v));
  std::sort(chip.begin(), chip.end(), std::greater<>());
  BodyFit f;
  f.chip = {chip[0], chip[1]};
  f.footprint = {std::max(extent.width, extent.height), std::min(extent.width, extent.height)};
  // Positive where the body reaches past the envelope. dx belongs to the longer sides and dy to
  // the shorter ones, not to the x and y axes.
  f.dx = f.chip[0] - f.footprint[0];
  f.dy = f.chip[1] - f.footprint[1];
  // For example 5.2 - 5.0 comes out slightly above 0.2 in floating point and would fail a
  // tolerance of exactly 0.2.
  const double eps = 1e-9;  // measured sizes carry float noise
  f.fits = f.dx <= tolMm + eps && f.dy <= tolMm + eps;
  return f;
}

Json toJson(const Extent& e) { return Json{{"width", e.width}, {"height", e.height}, {"cx", e.cx}, {"cy", e.cy}}; }

Json toJson(const Agreement& a) {
  return Json{{"matched", a.matched}, {"missing", a.missing}, {"pos_off", a.pos_off}, {"size_off", a.size_off},
              {"total", a.total},     {"max_delta", a.max_delta}, {"ok", a.ok}};
}

Json toJson(const BodyFit& f) {
  return Json{{"chip", f.chip}, {"footprint", f.footprint}, {"dx", f.dx}, {"dy", f.dy}, {"fits", f.fits}};
}

}  // namespace pf::checks
