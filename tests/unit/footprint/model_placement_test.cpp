#include "footprint/model_placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "footprint/kicad_footprint.h"
#include "support/footprint_json.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// The documents as JSON, as the page would post them, read into records and written back.
Json inModelFrame(const Json& doc) { return toJson(footprintInModelFrame(footprintFromJson(doc))); }

Json modelEntry(std::vector<double> offset, std::vector<double> scale, std::vector<double> rotate) {
  return Json{{"path", "m.step"}, {"offset_mm", offset}, {"scale", scale}, {"rotate_deg", rotate}};
}

// One pad 1.6 × 0.6 mm with an oval 1.2 × 0.4 hole at (x, y) turned by `angle`, a silkscreen
// circle at the same place paired as pin 1, and the given model entry.
Json onePad(double x, double y, double angle, const Json& model) {
  Json marker = {{"kind", "fp_circle"}, {"center", {x, y}}, {"text", nullptr}};
  return Json{{"module_name", "X"},
              {"pad_count", 1},
              {"pads", Json::array({{{"number", "1"}, {"type", "thru_hole"}, {"shape", "oval"},
                                     {"at", {x, y, angle}}, {"size", {1.6, 0.6}}, {"layers", {"*.Cu"}},
                                     {"drill", {{"shape", "oval"}, {"size", {1.2, 0.4}}}}}})},
              {"silk_markers", Json::array({marker})},
              {"pin1_silk", {{"found", true}, {"center", {x, y}}, {"marker", marker}, {"near_pad", "1"}, {"distance_mm", 0}}},
              {"model", model}};
}

TEST(ModelPlacement, PadsComeIntoTheModelsFrame) {
  struct Case {
    const char* name;
    Json model;
    double x, y, angle;  // pad on the footprint (y down)
    const char* at;      // the pad in the model's frame, still y down
    const char* size;
    const char* drill;
  };
  const std::vector<Case> cases = {
      // KiCad's +90 about Z turns the model clockwise seen from the top; undone, a pad on the
      // footprint's +x axis lands on the model's +y (the back), which is footprint −y.
      {"a quarter turn about Z", modelEntry({0, 0, 0}, {1, 1, 1}, {0, 0, 90}), 7.62, 0, 0, "[0.0,-7.62,90.0]",
       "[1.6,0.6]", "[1.2,0.4]"},
      {"a quarter turn, a pad further down the row", modelEntry({0, 0, 0}, {1, 1, 1}, {0, 0, 90}), 0, 2.54, 90,
       "[2.54,0.0,180.0]", "[1.6,0.6]", "[1.2,0.4]"},
      {"a turn the other way", modelEntry({0, 0, 0}, {1, 1, 1}, {0, 0, -90}), 7.62, 0, 0, "[0.0,7.62,-90.0]",
       "[1.6,0.6]", "[1.2,0.4]"},
      // The offset is on the 3D axes: +y moves the model to the back, footprint −y.
      {"an offset", modelEntry({1, 2, 0.5}, {1, 1, 1}, {0, 0, 0}), 1, -2, 0, "[0.0,0.0,0.0]", "[1.6,0.6]",
       "[1.2,0.4]"},
      {"a scale", modelEntry({0, 0, 0}, {2, 2, 2}, {0, 0, 0}), 2, 1, 0, "[1.0,0.5,0.0]", "[0.8,0.3]", "[0.6,0.2]"},
      {"a half turn about Y mirrors x", modelEntry({0, 0, 0}, {1, 1, 1}, {0, -180, 0}), 1, 1, 30, "[-1.0,1.0,150.0]",
       "[1.6,0.6]", "[1.2,0.4]"},
      {"turn after offset", modelEntry({1, 0, 0}, {1, 1, 1}, {0, 0, 90}), 1, 3, 0, "[3.0,0.0,90.0]", "[1.6,0.6]",
       "[1.2,0.4]"},
  };
  for (const auto& c : cases) {
    Json out = inModelFrame(onePad(c.x, c.y, c.angle, c.model));
    const Json& pad = out["pads"][0];
    EXPECT_EQ(compactJson(pad["at"]), c.at) << c.name;
    EXPECT_EQ(compactJson(pad["size"]), c.size) << c.name;
    EXPECT_EQ(compactJson(pad["drill"]["size"]), c.drill) << c.name;
    // The silkscreen and the pin-1 pairing move with the pads.
    const std::string xy = compactJson(Json::array({pad["at"][0], pad["at"][1]}));
    EXPECT_EQ(compactJson(out["silk_markers"][0]["center"]), xy) << c.name;
    EXPECT_EQ(compactJson(out["pin1_silk"]["center"]), xy) << c.name;
    EXPECT_EQ(compactJson(out["pin1_silk"]["marker"]["center"]), xy) << c.name;
    EXPECT_EQ(out["_model_frame"], true) << c.name;
    EXPECT_EQ(out["model"], c.model) << c.name;  // the placement itself is kept
    // Applying it again changes nothing.
    EXPECT_EQ(inModelFrame(out), out) << c.name;
  }
}

TEST(ModelPlacement, NothingToUndoLeavesTheDocumentAsItWas) {
  const Json identity = onePad(1, 2, 0, modelEntry({0, 0, 0}, {1, 1, 1}, {0, 0, 360}));
  EXPECT_EQ(inModelFrame(identity), identity);
  Json noModel = identity;
  noModel.erase("model");
  EXPECT_EQ(inModelFrame(noModel), noModel);
  // Odd values never throw: a pad without a centre, a marker without one, a placement with
  // strings and a zero scale (taken as 1).
  Json odd = onePad(1, 2, 0, Json{{"rotate_deg", {"x", nullptr, 90}}, {"scale", {0, 0, 0}}});
  odd["pads"].push_back(Json{{"number", "2"}, {"at", nullptr}, {"size", nullptr}});
  odd["silk_markers"][0]["center"] = nullptr;
  Json out = inModelFrame(odd);
  EXPECT_EQ(compactJson(out["pads"][0]["at"]), "[2.0,-1.0,90.0]");
  EXPECT_EQ(out["pads"][1]["at"], nullptr);
  EXPECT_EQ(out["silk_markers"][0]["center"], nullptr);
}

// The DIP switch KiCad places turned 90° about Z: in the model's frame its two columns of
// pads become two rows along x, pin 1 at the origin and the other row at the back.
TEST(ModelPlacement, DipSwitchFixtureTurnsIntoRows) {
  auto doc = ::test::asJson(readKicadFootprint(fs::path(PINFORGE_SOURCE_DIR) /
                                "tests/fixtures/kicad_mod/SW_DIP_SPSTx06_Slide_9.78x17.42mm_W7.62mm_P2.54mm.kicad_mod"));
  ASSERT_TRUE(doc.ok()) << doc.message();
  ASSERT_EQ(compactJson((*doc)["model"]["rotate_deg"]), "[0.0,0.0,90.0]");
  Json out = inModelFrame(*doc);
  std::vector<std::string> centres;
  for (const Json& p : out["pads"])
    centres.push_back(p["number"].get<std::string>() + "@" + compactJson(Json::array({p["at"][0], p["at"][1]})));
  EXPECT_EQ(centres, (std::vector<std::string>{"1@[0.0,0.0]", "2@[2.54,0.0]", "3@[5.08,0.0]", "4@[7.62,0.0]",
                                                "5@[10.16,0.0]", "6@[12.7,0.0]", "7@[12.7,-7.62]", "8@[10.16,-7.62]",
                                                "9@[7.62,-7.62]", "10@[5.08,-7.62]", "11@[2.54,-7.62]", "12@[0.0,-7.62]"}));
}

}  // namespace
}  // namespace pf
