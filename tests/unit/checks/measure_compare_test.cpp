// The Measurements tab's and the Footprint tab's rules: the declared body, the
// unit rescale, the body the detection measures, footprint envelopes, two
// sources pad by pad, and the body against the envelope.
#include <gtest/gtest.h>

#include <cmath>

#include "checks/body_scale.h"
#include "checks/detection.h"
#include "checks/source_comparison.h"

using pf::Json;
namespace checks = pf::checks;

namespace {

// The tests feed small hand-made bodies and pad lists to the measuring and comparing functions,
// mostly through tables of named cases. The body tests go from declared sizes to a unit factor,
// then to the JSON built from both; the source tests turn pad lists into footprint documents with
// doc() and compare them by pad or by outline. Numbers are chosen close to a tolerance or a tie,
// so a small change to one can move a case to the other side.
Json pad(const std::string& number, double x, double y, double w = 1, double h = 0.5, double angle = 0) {
  return Json{{"number", number}, {"at", {x, y, angle}}, {"size", {w, h}}, {"layers", {"F.Cu"}}};
}

pf::FootprintDocument doc(const Json& pads) { return pf::footprintFromJson(Json{{"pads", pads}}); }

// Passing is tested first because a failed negotiation can still carry the factor 1, as the ×1
// rows with ✗ show. Otherwise ● means it fits as it is and ◐ only after a rescale.
std::string pill(const checks::ScaleChoice& s) {
  if (!s.passes) return "✗";
  return std::abs(s.factor - 1) < 1e-9 ? "●" : "◐";
}

}  // namespace

TEST(BodyScale, DeclaredBodyIsTheManifestArrayElseATupleInThePackageOrDescription) {
  struct Case {
    Json spec;
    std::optional<std::vector<double>> want;
  };
  // Three numbers are needed: the array {4.9, 3.9} is passed over for the package's 5x5x0.9, and a
  // package with only 4.9×3.9 gives nothing. The separator may be x, X or ×, with or without
  // spaces.
  const std::vector<Case> cases = {
      {{{"body_dims_mm", {4.9, 3.9, 1.75}}}, std::vector<double>{4.9, 3.9, 1.75}},
      {{{"body_dims_mm", {4.9, 3.9}}, {"package", "QFN-32 5x5x0.9 mm"}}, std::vector<double>{5, 5, 0.9}},
      {{{"package", "OLGA-16 (6.4×3×1.75 mm)"}}, std::vector<double>{6.4, 3, 1.75}},
      {{{"package", ""}, {"description", "tiny 2 X 2 x 0.55MM part"}}, std::vector<double>{2, 2, 0.55}},
      {{{"package", "SOIC-8 (D, 4.9×3.9 mm)"}}, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checks::declaredBodyDims(c.spec), c.want) << c.spec.dump();
}

TEST(BodyScale, NegotiationPicksTheFactorWhateverTheAxisOrderWithinFivePercent) {
  struct Case {
    const char* name;
    std::vector<double> declared, detected;
    const char* label;
    const char* pill;
  };
  // Sizes are compared without regard to axis: 0.0015, 0.0054 and 0.0044 times 1000 match 4.4, 5.4
  // and 1.5. The 5 % limit is inclusive, so 10.5 against 10 passes and 10.501 does not. A declared
  // 0 cannot be met, and a model of size 0 stays 0 under each factor, so the first candidate, ×1,
  // is kept.
  const std::vector<Case> cases = {
      {"same size, other axis order", {5, 5, 0.9}, {5.0, 0.9, 5.0}, "×1", "●"},
      {"a thousandth", {4.4, 5.4, 1.5}, {0.0015, 0.0054, 0.0044}, "×1000", "◐"},
      {"a thousand times", {4.4, 5.4, 1.5}, {4400, 5400, 1500}, "÷1000", "◐"},
      {"inches", {2.54, 2.54, 2.54}, {0.1, 0.1, 0.1}, "×25.4", "◐"},
      {"exactly 5 %", {10, 10, 10}, {10.5, 10, 10}, "×1", "●"},
      {"5.01 %", {10, 10, 10}, {10.501, 10, 10}, "×1", "✗"},
      {"a declared 0", {0, 5, 5}, {1, 5, 5}, "×1", "✗"},
      {"a zero-size model ties everywhere: the first stays", {1, 1, 1}, {0, 0, 0}, "×1", "✗"},
  };
  for (const auto& c : cases) {
    const auto s = checks::negotiateScale(c.declared, c.detected);
    EXPECT_EQ(s.label, c.label) << c.name;
    EXPECT_EQ(pill(s), c.pill) << c.name;
    // The full list of candidates is returned even when none of them passes.
    EXPECT_EQ(s.candidates.size(), 6u) << c.name;
  }
}

TEST(BodyScale, TheTabsMeasurementAndNegotiationComeFromTheDetection) {
  // A model drawn in metres: its body 0.0049 × 0.0039, seated 0.00175 below its top.
  const Json detection = {{"contact_count", 0},
                          {"up_axis", "+Z"},
                          {"seating_plane_z_mm", 0},
                          {"body", {{"box_mm", {{"min", {0, 0, 0.0003}}, {"max", {0.0049, 0.0039, 0.00175}}}}}}};
  // 0.0049 × 1000 gives the declared 4.9. The body's own height, 0.00175 - 0.0003 = 0.00145, would
  // scale to 1.45 and miss 1.75 by about 17 %, so the fit depends on measuring from the seating
  // plane.
  const Json spec = {{"body_dims_mm", {4.9, 3.9, 1.75}}};
  const auto det = checks::parseDetection(detection);
  const Json m = checks::measurementJson(spec, det);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["applied_label"], "×1000");
  EXPECT_EQ(m["status"], "◐");
  EXPECT_EQ(m["detected_source"], "Body");
  // The height runs from the seating plane, not from the body's own bottom.
  EXPECT_NEAR(m["detected_mm"][2].get<double>(), 0.00175, 1e-12);
  const Json n = checks::negotiationJson(spec, det);
  ASSERT_TRUE(n.is_object());
  EXPECT_EQ(n["label"], "×1000");
  EXPECT_EQ(n["reason"], "STEP says metres but the file is really mm.");
  EXPECT_EQ(n["candidates"].size(), 6u);
  // scaled_mm has the factor applied, while detected_mm in the measurement above is the raw model
  // size.
  EXPECT_NEAR(n["scaled_mm"][0].get<double>(), 4.9, 1e-9);
  // Nothing declared, or nothing detected: no measurement.
  EXPECT_TRUE(checks::measurementJson(Json::object(), det).is_null());
  EXPECT_TRUE(checks::negotiationJson(spec, checks::parseDetection(Json{{"contact_count", 0}})).is_null());
}

TEST(SourceComparison, PairAgreement) {
  const Json base = {pad("1", -2, -1), pad("2", -2, 1), pad("3", 2, 1), pad("4", 2, -1)};
  // Builds a variant of base: dropFirst = 1 removes pad 1 so that `more` can supply a changed one.
  // The replacement lands at the end of the list, so the cases also need pads paired by number and
  // not by index.
  auto with = [&](std::vector<Json> more, size_t dropFirst = 0) {
    Json out = Json::array();
    for (size_t i = dropFirst; i < base.size(); ++i) out.push_back(base[i]);
    for (auto& p : more) out.push_back(p);
    return out;
  };
  const Json ep = {pad("EP", -0.5, -0.5), pad("EP", -0.5, 0.5), pad("EP", 0.5, 0.5), pad("EP", 0.5, -0.5)};
  // The same four centres as ep in another order; pairing them by index would report each one as
  // moved.
  const Json epOtherOrder = {pad("EP", 0.5, 0.5), pad("EP", -0.5, -0.5), pad("EP", 0.5, -0.5), pad("EP", -0.5, 0.5)};
  Json turned = Json::array();
  for (Json p : base) {
    // Swapped sides and a 90° angle cancel out, so each pad covers the same area as in base.
    p["size"] = {0.5, 1};
    p["at"][2] = 90;
    turned.push_back(p);
  }
  Json paste = {{"number", ""}, {"at", {0, 0, 0}}, {"size", {0.9, 0.9}}, {"layers", {"F.Paste"}}};
  struct Case {
    const char* name;
    Json a, b;
    size_t matched, missing, posOff, sizeOff;
    bool ok;
  };
  // The split pad counts as one match for its shared number, hence 4 + 1 = 5. A pad 0.06 mm wider
  // keeps its centre and is off in size only, and one moved 0.1 mm is off in position only. A
  // number found on one side counts as missing, and any of these makes the pair not ok.
  const std::vector<Case> cases = {
      {"identical", base, base, 4, 0, 0, 0, true},
      {"one pad 0.06 mm wider, same place", base, with({pad("1", -2, -1, 1.06)}, 1), 4, 0, 0, 1, false},
      {"one pad moved 0.1 mm", base, with({pad("1", -2.1, -1)}, 1), 4, 0, 1, 0, false},
      {"a number on one side only", base, with({pad("5", 0, 0)}), 4, 1, 0, 0, false},
      {"a split exposed pad in another order", with({ep[0], ep[1], ep[2], ep[3]}),
       with({epOtherOrder[0], epOtherOrder[1], epOtherOrder[2], epOtherOrder[3]}), 5, 0, 0, 0, true},
      {"paste apertures are not lands", base, with({paste}), 4, 0, 0, 0, true},
      {"a 0.5 × 1 pad turned by 90° lies like a 1 × 0.5 one", base, turned, 4, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    const auto r = checks::pairAgreement(doc(c.a), doc(c.b));
    EXPECT_EQ(r.matched, c.matched) << c.name;
    EXPECT_EQ(r.missing, c.missing) << c.name;
    EXPECT_EQ(r.pos_off, c.posOff) << c.name;
    EXPECT_EQ(r.size_off, c.sizeOff) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name;
  }
}

TEST(SourceComparison, EnvelopeAndBodyFit) {
  // Pads are 1 × 0.5, so x runs from -2.5 to 2.5 and y from -0.25 to 1.25, which puts the centre
  // at y = 0.5.
  auto e = checks::footprintExtent(doc({pad("1", -2, 0), pad("2", 2, 1)}));
  ASSERT_TRUE(e);
  EXPECT_DOUBLE_EQ(e->width, 5);
  EXPECT_DOUBLE_EQ(e->height, 1.5);
  EXPECT_DOUBLE_EQ(e->cy, 0.5);
  // Turned pads count as they lie: 0.5 wide, 1 tall.
  e = checks::footprintExtent(doc({pad("1", -2, 0, 1, 0.5, 90), pad("2", 2, 1, 1, 0.5, 90)}));
  ASSERT_TRUE(e);
  // x now runs from -2.25 to 2.25 and y from -0.5 to 1.5.
  EXPECT_DOUBLE_EQ(e->width, 4.5);
  EXPECT_DOUBLE_EQ(e->height, 2);
  // Without pads there is no envelope at all, not one of size zero.
  EXPECT_FALSE(checks::footprintExtent(doc(Json::array())));

  struct Case {
    const char* name;
    std::vector<double> chip;
    checks::Extent extent;
    bool fits;
  };
  // Only the first two chip sizes have a counterpart in the extent; the third is the height. A
  // body of 5.2 on an envelope of 5 is still accepted, while 8 on 6 is not.
  const std::vector<Case> cases = {
      {"long side along x", {3.9, 4.9, 1.75}, {6.0, 4.9, 0, 0}, true},
      {"footprint long side along y", {4.9, 3.9, 1.75}, {4.9, 6.0, 0, 0}, true},
      {"too big", {8, 8, 1}, {6, 5, 0, 0}, false},
      {"0.2 mm over still fits", {5.2, 5.2, 1}, {5, 5, 0, 0}, true},
  };
  for (const auto& c : cases) {
    const auto f = checks::bodyFit(c.chip, c.extent);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->fits, c.fits) << c.name;
  }
}
