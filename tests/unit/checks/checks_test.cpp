// The checks of `detect` on a small made-up chip: four contacts in a square,
// numbered counter-clockwise from the marker's north-west corner, and footprints
// that fit it, fit only turned, swap pads, or lie at the wrong scale.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "checks/checks.h"

using pf::Json;
using DetectCheck = pf::checks::Check;

// The sources as the page posts them: JSON documents, read into records at the door.
struct FootprintSource {
  // Becomes the suffix of the source's check ids, as in "pins_over_pads:kicad".
  std::string name;
  Json doc = nullptr;
  std::string error;
};

namespace {

// Contact centres in model axes (+y north), ids counter-clockwise from NW.
const double kAt[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};

// Scales the lengths and leaves counts and labels alone, so detection(25.4) is the same chip read
// in the wrong unit. At scale 1 it agrees with kSpec: the body runs from -1.5 to 1.5, which is 3
// mm, is 1 mm high, and the contacts are 2 mm apart.
Json detection(double scale = 1.0) {
  Json contacts = Json::array();
  for (int i = 0; i < 4; ++i) {
    // h is half a contact's width: at scale 1, contact 1 spans -1.2 to -0.8 in x and 0.8 to 1.2 in
    // y.
    const double x = kAt[i][0] * scale, y = kAt[i][1] * scale, h = 0.2 * scale;
    contacts.push_back({{"id", i + 1},
                        {"side", "left"},
                        {"box_mm", {{"min", {x - h, y - h, 0}}, {"max", {x + h, y + h, 0.1 * scale}}}}});
  }
  return Json{{"contact_count", 4},
              {"contacts", contacts},
              {"up_axis", "+Z"},
              {"pin1_source", "marker"},
              {"pin1_marker", {{"corner", "NW"}}},
              {"pitch_mm", 2.0 * scale},
              {"seating_plane_z_mm", 0},
              {"exposed_pad", nullptr},
              {"body", {{"box_mm", {{"min", {-1.5 * scale, -1.5 * scale, 0}}, {"max", {1.5 * scale, 1.5 * scale, scale}}}}}}};
}

const Json kSpec = {{"pin_count", 4}, {"body_dims_mm", {3, 3, 1}}, {"expected_pitch_mm", 2.0}, {"has_ep", false}};

// Pads in footprint axes (y down): pad n at the contact n would take, unless `numbers` says otherwise.
Json footprint(std::vector<std::string> numbers = {"1", "2", "3", "4"}, bool turned = false, Json silk = nullptr) {
  Json pads = Json::array();
  for (int i = 0; i < 4; ++i) {
    // The y sign flips between the axes: contact 1 at (-1, 1) gives pad 1 at (-1, -1), still the
    // north-west corner because y runs down here.
    double x = kAt[i][0], y = -kAt[i][1];
    // A quarter turn, with both steps under the if. Pad 1 goes from (-1, -1) to (1, -1), the
    // north-east corner, and so lies over contact 4.
    if (turned) std::swap(x, y), x = -x;
    pads.push_back({{"number", numbers[i]}, {"at", {x, y, 0}}, {"size", {0.5, 0.5}}, {"layers", {"F.Cu"}}});
  }
  Json doc = {{"pads", pads}};
  // The marker centre is in footprint axes too, so a negative y is north.
  doc["pin1_silk"] = silk.is_null() ? Json{{"found", false}} : Json{{"found", true}, {"center", silk}};
  return doc;
}

// The footprint with one more copper pad, centre and size in footprint axes.
Json withPad(Json doc, const std::string& number, std::array<double, 2> at, std::array<double, 2> size) {
  doc["pads"].push_back({{"number", number}, {"at", {at[0], at[1], 0}}, {"size", {size[0], size[1]}}, {"layers", {"F.Cu"}}});
  return doc;
}

// Takes the JSON through footprintFromJson and parseDetection before the checks run, so the tests
// cover that conversion as well. The order of the sources and of the resulting checks is kept.
std::vector<DetectCheck> runDetectChecks(const Json& spec, const Json& det, const std::vector<FootprintSource>& sources) {
  std::vector<pf::checks::FootprintSource> typed;
  for (const auto& s : sources) typed.push_back({s.name, pf::footprintFromJson(s.doc), s.error});
  return pf::checks::runChecks(spec, pf::checks::parseDetection(det), typed);
}

// Indexes the checks by id for lookup, which loses their order; a repeated id would keep only the
// last check. Tests that care about the number of checks call runDetectChecks instead.
std::map<std::string, DetectCheck> run(const Json& spec, const Json& det, std::vector<FootprintSource> sources) {
  std::map<std::string, DetectCheck> out;
  for (auto& c : runDetectChecks(spec, det, sources)) out[c.id] = c;
  return out;
}

// A case names only the checks it is about; a check it does not list is not verified.
struct Case {
  const char* name;
  Json spec;
  Json detection;
  FootprintSource source;
  std::map<std::string, std::string> statuses;  // id → status
  std::map<std::string, std::string> details;   // id → part of the detail
};

TEST(DetectChecks, Table) {
  // At scale 25.4 the body measures 76.2 mm against 3, so body_size fails, but pitch and pads are
  // judged after the rescale and pass. The extra pad 2 at (0, 3) lies beyond the contacts, hence
  // 4/5, and its number still counts as covered by the other pad 2. The 1.2 mm tab reaches only
  // 0.6 from the centre while contacts begin at 0.8, so the lead has to supply pad 1's contact.
  // For the body, 3.1 declared against 3 measured is within tolerance and 4 is not.
  const std::vector<Case> cases = {
      {"fits",
       kSpec,
       detection(),
       {"kicad", footprint(), ""},
       {{"pin_count", "pass"}, {"body_size", "pass"}, {"up_axis", "pass"}, {"pitch", "pass"}, {"exposed_pad", "pass"},
        {"pin_count:kicad", "pass"}, {"pins_over_pads:kicad", "pass"}, {"pin1:kicad", "pass"}},
       {{"pins_over_pads:kicad", "4/4 pads over contacts; pad 1 under pin 1"}}},
      {"drawn turned",
       kSpec,
       detection(),
       {"fusion", footprint({"1", "2", "3", "4"}, true), ""},
       {{"pins_over_pads:fusion", "warn"}, {"pin1:fusion", "warn"}},
       {{"pins_over_pads:fusion", "only with the footprint turned"}}},
      {"pads 1 and 2 swapped",
       kSpec,
       detection(),
       {"altium", footprint({"2", "1", "3", "4"}), ""},
       {{"pins_over_pads:altium", "fail"}, {"pin1:altium", "fail"}},
       {{"pins_over_pads:altium", "pad 1 lies under pin 2, not pin 1"}}},
      {"silkscreen mark in the middle of the north edge",
       kSpec,
       detection(),
       {"kicad", footprint({"1", "2", "3", "4"}, false, Json{0.0, -1.6}), ""},
       {{"pin1:kicad", "pass"}},
       {{"pin1:kicad", "silkscreen pin-1 marker N*"}}},
      {"model 25.4 times too large",
       kSpec,
       detection(25.4),
       {"kicad", footprint(), ""},
       {{"body_size", "fail"}, {"pitch", "pass"}, {"pins_over_pads:kicad", "pass"}},
       {{"body_size", "only rescaled ÷25.4"}}},
      {"manifest without the facts",
       Json::object(),
       detection(),
       {"kicad", Json{{"_stub", true}}, ""},
       {{"pin_count", "skip"}, {"body_size", "skip"}, {"pitch", "skip"}, {"exposed_pad", "skip"},
        {"footprint:kicad", "skip"}},
       {}},
      {"numbered clockwise: reported, not failed",
       kSpec,
       detection(),
       {"kicad", footprint({"1", "4", "3", "2"}), ""},
       {{"pins_over_pads:kicad", "pass"}, {"pin1:kicad", "pass"}},
       {{"pins_over_pads:kicad", "pad 1 under pin 1; numbered clockwise"}}},
      {"a number on two pads needs a contact under one of them",
       kSpec,
       detection(),
       {"kicad", withPad(footprint(), "2", {0, 3}, {0.5, 0.5}), ""},
       {{"pins_over_pads:kicad", "pass"}, {"pin_count:kicad", "pass"}},
       {{"pins_over_pads:kicad", "4/5 pads over contacts"}}},
      {"a tab numbered like a lead keeps the lead",
       kSpec,
       detection(),
       {"kicad", withPad(footprint(), "1", {0, 0}, {1.2, 1.2}), ""},
       {{"pins_over_pads:kicad", "pass"}, {"pin_count:kicad", "pass"}},
       {{"pins_over_pads:kicad", "pad 1 under pin 1"}}},
      {"length and width declared, no height",
       Json{{"body_dims_mm", {3, 3}}},
       detection(),
       {"kicad", footprint(), ""},
       {{"body_size", "pass"}},
       {{"body_size", "height not declared"}}},
      {"a null height",
       Json{{"body_dims_mm", {3, 3.1, nullptr}}},
       detection(),
       {"kicad", footprint(), ""},
       {{"body_size", "pass"}},
       {{"body_size", "height not declared"}}},
      {"declared plan sizes off the model",
       Json{{"body_dims_mm", {3, 4}}},
       detection(),
       {"kicad", footprint(), ""},
       {{"body_size", "fail"}},
       {{"body_size", "is off the declared 3 × 4 mm"}}},
      {"only a height, the model in inches",
       Json{{"body_dims_mm", {nullptr, nullptr, 1}}},
       detection(25.4),
       {"kicad", footprint(), ""},
       {{"body_size", "fail"}, {"pins_over_pads:kicad", "pass"}},
       {{"body_size", "only rescaled ÷25.4"}}},
      {"unreadable footprint",
       kSpec,
       detection(),
       {"kicad", Json{{"_parse_error", "unexpected end of file"}}, ""},
       {{"footprint:kicad", "fail"}},
       {{"footprint:kicad", "unexpected end of file"}}},
  };
  for (const Case& c : cases) {
    auto got = run(c.spec, c.detection, {c.source});
    for (const auto& [id, status] : c.statuses) {
      // Stops the whole test at a missing id, since got[id] would otherwise insert an empty check
      // and report a misleading status.
      ASSERT_TRUE(got.count(id)) << c.name << ": no check " << id;
      EXPECT_EQ(got[id].status, status) << c.name << ": " << id << ": " << got[id].detail;
    }
    // Only part of the text is compared. An id that was never produced gets an empty check from
    // got[id], so its expected text is not found and the case still fails.
    for (const auto& [id, text] : c.details)
      EXPECT_NE(got[id].detail.find(text), std::string::npos) << c.name << ": " << got[id].detail;
  }
}

TEST(DetectChecks, NoDetectionIsOneFailingCheck) {
  // Without a detection the spec's own checks are not reported either, not even as skipped: the
  // single failure stands for them and decides the overall status.
  auto checks = runDetectChecks(kSpec, nullptr, {});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].id, "detection");
  EXPECT_EQ(checks[0].status, "fail");
  EXPECT_EQ(pf::checks::overallStatus(checks), "fail");
}

// The page draws a footprint as its file lays it: beside the turned fit, the check says how
// the pads lie unturned, and pad 1's verdict for both.
TEST(DetectChecks, AFootprintDrawnTurnedAlsoSaysHowItLiesAsDrawn) {
  auto got = run(kSpec, detection(), {{"fusion", footprint({"1", "2", "3", "4"}, true), ""}});
  const Json& found = got["pins_over_pads:fusion"].found;
  // Only that some turn was needed is asserted, not its angle or sign.
  EXPECT_NE(found["turned_deg"], 0);
  EXPECT_EQ(found["pad1_under_pin1"], true);
  ASSERT_TRUE(found.contains("as_drawn"));
  // Unturned, pad 1 lies over contact 4, so the verdict is the opposite of the one for the turned
  // fit above.
  EXPECT_EQ(found["as_drawn"]["pad1_under_pin1"], false);
  EXPECT_NE(found["as_drawn"]["pad1_contact"], 1);
  auto plain = run(kSpec, detection(), {{"kicad", footprint(), ""}});
  EXPECT_EQ(plain["pins_over_pads:kicad"].found["pad1_under_pin1"], true);
  // A footprint that fits without a turn has nothing more to say, so the key is left out and not
  // set to null.
  EXPECT_FALSE(plain["pins_over_pads:kicad"].found.contains("as_drawn"));
}

// A source detect does not list (the datasheet's pads) gets the same checks under the same
// rescale: here a model in inches.
TEST(DetectChecks, OneSourceAloneIsCheckedUnderTheNegotiatedRescale) {
  // The contacts sit at about ±0.039 and the pads at ±1, 0.5 wide, so they overlap only once the
  // model is multiplied by 25.4. That factor has to come from comparing the body, about 0.118,
  // with the 3 mm declared in kSpec.
  const auto det = pf::checks::parseDetection(detection(1 / 25.4));
  const auto alone = pf::checks::checksOfSource(kSpec, det, {"docmine", pf::footprintFromJson(footprint()), ""});
  std::map<std::string, std::string> statuses;
  for (const auto& c : alone) statuses[c.id] = c.status;
  EXPECT_EQ(statuses["pins_over_pads:docmine"], "pass");
  EXPECT_EQ(statuses["pin_count:docmine"], "pass");
  // body_size concerns the chip and not a source, so it must be absent. count is used because
  // operator[] would insert the id.
  EXPECT_FALSE(statuses.count("body_size"));
}

// detect and the server list a chip's sources through one order, so their checks line up.
TEST(DetectChecks, SourcesComeInOneOrder) {
  // The map iterates alphabetically, with altium first, so the expected order can only come from
  // sourcesInCheckOrder. The key "other" is left out of the result.
  std::map<std::string, pf::FootprintDocument> byKey{{"datasheet", {}}, {"altium", {}}, {"kicad", {}}, {"other", {}}};
  std::vector<std::string> names;
  for (const auto& s : pf::checks::sourcesInCheckOrder(byKey)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"kicad", "altium", "datasheet"}));
}

}  // namespace
