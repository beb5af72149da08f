// Chip detection on the B-rep of the repo's real KiCad models: contacts,
// exposed pad, body box, up axis, pin-1 marker corner and pitch; a model
// turned onto its side; and the metadata riding along in the converted GLB.
#include <gtest/gtest.h>

#include <TDF_LabelSequence.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/files.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_detect.h"
#include "meshcast/step_document.h"

using pf::Json;

namespace {

std::string fixture(const std::string& name) {
  return std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step/" + name + ".step";
}

std::array<double, 3> v3(const Json& j) { return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()}; }

struct Case {
  const char* file;
  size_t contacts;
  const char* layout;
  bool exposedPad;
  std::array<double, 3> body;  // body-coloured box, mm
  const char* marker;          // corner, or "" without a marker
  double pitch;
  std::array<double, 2> pin1;  // where pin 1's foot stands, mm (model axes)
};

// Facts read off the models and their KiCad footprints. BGA-64's model holds
// only its outer ring: 36 balls are all there is. DIP-8, SOT-23 and the eDIP carry no
// pin-1 mark, so their numbering starts at the first contact found.
const Case kCases[] = {
    {"SOIC-8_3.9x4.9mm_P1.27mm", 8, "perimeter", false, {3.9, 4.9, 1.65}, "NW", 1.27, {-2.775, 1.905}},
    {"QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm", 32, "perimeter", true, {4.98, 4.98, 0.75}, "NW", 0.5, {-2.3, 1.75}},
    {"DIP-8_W7.62mm", 8, "perimeter", false, {6.35, 9.27, 3.3}, "", 2.54, {7.62, -7.62}},
    {"SOT-23", 3, "perimeter", false, {1.4, 3.0, 1.1}, "", 0.95, {1.025, 0.0}},
    {"BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", 36, "grid", false, {9.0, 9.0, 0.85}, "NW", 0.8, {-3.6, 3.6}},
    // Pins 1–6 are drawn in the body's grey, pins 7–12 in tin (pin 5 is left out); the
    // body's box holds none of them.
    {"PowerIntegrations_eDIP-12B", 11, "perimeter", false, {8.89, 10.16, 2.35}, "", 1.78, {0.0, -8.9}},
    // A chip-scale package: its outer balls come within 0.09 mm of the die's edge, and
    // the middle row's balls are balls of their own, not one lead with a side's.
    {"Maxim_WLP-12", 12, "grid", false, {2.0, 1.6, 0.4}, "NW", 0.5, {-0.75, 0.5}},
    // The + leg reaches 4 mm lower than the other three; all four are legs.
    {"Diode_Bridge_Vishay_KBU", 4, "grid", false, {23.2, 7.1, 19.3}, "", 5.08, {0.0, 0.0}},
    // Each leg is 1.08 mm wide under a 3 mm shoulder: one leg, not its two side faces,
    // and its foot is its pointed tip.
    {"TO-264-2_Vertical", 2, "grid", false, {20.2, 5.0, 27.0}, "", 10.9, {0.0, 0.0}},
    // Two legs drawn as one tin piece stand on two feet, and are two legs.
    {"Diode_Bridge_GeneSiC_KBPC_W", 4, "thru-hole", false, {26.55, 26.55, 0.0}, "", 11.4, {0.0, -11.4}},
};

Json detect(const std::string& path) {
  auto step = pf::meshcast::readStepFile(path);
  EXPECT_TRUE(step) << (step ? "" : step.message());
  if (!step) return nullptr;
  Json d = pf::meshcast::detectChip(*step);
  pf::meshcast::closeXcafDocument(step->doc);
  return d;
}

class DetectFixture : public ::testing::TestWithParam<Case> {};

TEST_P(DetectFixture, FindsContactsBodyMarkerAndPitch) {
  const Case& c = GetParam();
  Json d = detect(fixture(c.file));
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["up_axis"], "+Z");
  EXPECT_EQ(d["contact_count"], c.contacts);
  ASSERT_EQ(d["contacts"].size(), c.contacts);
  EXPECT_EQ(d["layout"], c.layout);
  for (size_t i = 0; i < c.contacts; ++i) EXPECT_EQ(d["contacts"][i]["id"], i + 1);
  auto size = v3(d["body"]["box_mm"]["size"]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(size[k], c.body[k], 0.01) << "body axis " << k;
  EXPECT_EQ(d["exposed_pad"].is_object(), c.exposedPad);
  if (c.exposedPad) {
    auto ep = v3(d["exposed_pad"]["box_mm"]["size"]);
    EXPECT_NEAR(ep[0], 3.45, 0.01);
    EXPECT_NEAR(ep[1], 3.45, 0.01);
  }
  if (*c.marker) {
    ASSERT_TRUE(d["pin1_marker"].is_object());
    EXPECT_EQ(d["pin1_marker"]["corner"], c.marker);
    EXPECT_EQ(d["pin1_source"], "marker");
  } else {
    EXPECT_TRUE(d["pin1_marker"].is_null()) << d["pin1_marker"];
    EXPECT_EQ(d["pin1_source"], "none");
  }
  EXPECT_NEAR(d["pitch_mm"].get<double>(), c.pitch, 0.005);
  auto foot = v3(d["contacts"][0]["foot_mm"]);
  EXPECT_NEAR(foot[0], c.pin1[0], 0.05);
  EXPECT_NEAR(foot[1], c.pin1[1], 0.05);
  // Every contact stands on the seating plane, or reaches well below the body as a leg
  // through the board does.
  const double bodyBottom = d["body"]["box_mm"]["min"][2].get<double>();
  for (const Json& k : d["contacts"]) {
    const double bottom = k["box_mm"]["min"][2].get<double>();
    EXPECT_TRUE(bottom <= d["seating_plane_z_mm"].get<double>() + 0.8 || bottom <= bodyBottom - 1.0) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(RealModels, DetectFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find_first_of("_-")) + std::to_string(info.index);
                         });

// Holes in a body's top that are no pin-1 dimple: taken for one, each put pin 1 in the
// wrong corner against the footprint.
struct NoMarkCase {
  const char* file;
  size_t contacts;
};
const NoMarkCase kNoMarkCases[] = {
    // A piano DIP switch's rounded recesses, cut into its top corners and open to the edge.
    {"SW_DIP_SPSTx03_Piano_10.8x9.18mm_W7.62mm_P2.54mm", 6},
    // A DIP-4 socket's two alike holes at one end, each the other's mirror image.
    {"DIP-4_W7.62mm_Socket_LongPads", 4},
};

class NoPin1Mark : public ::testing::TestWithParam<NoMarkCase> {};

TEST_P(NoPin1Mark, HolesThatMarkNoCornerAreNoPin1Mark) {
  Json d = detect(fixture(GetParam().file));
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["contact_count"], GetParam().contacts);
  EXPECT_TRUE(d["pin1_marker"].is_null()) << d["pin1_marker"];
  EXPECT_EQ(d["pin1_source"], "none");
}

INSTANTIATE_TEST_SUITE_P(DetectMarker, NoPin1Mark, ::testing::ValuesIn(kNoMarkCases),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find_first_of("_-")) + std::to_string(info.index);
                         });

// A TO-92L's middle leg bends back under the body's centre. A leg through the board is
// no exposed pad: taken for one, it left two contacts and a pad the part does not have.
TEST(DetectLegs, LegUnderTheBodysCentreIsNoExposedPad) {
  Json d = detect(fixture("TO-92L"));
  ASSERT_TRUE(d.is_object());
  EXPECT_TRUE(d["exposed_pad"].is_null()) << d["exposed_pad"];
  EXPECT_EQ(d["contact_count"], 3u);
  for (const Json& k : d["contacts"]) EXPECT_EQ(k["kind"], "lead") << k;
}

// A TO-251 laid on its tab: each leg has one side drawn in the body's colour. Those faces
// are the legs', so the body stops at its tab and the tab is the exposed pad.
TEST(DetectLegs, DarkSidesOfLegsAreNoBody) {
  Json d = detect(fixture("TO-251-3-1EP_Horizontal_TabDown"));
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["contact_count"], 3u);
  EXPECT_NEAR(d["body"]["box_mm"]["min"][2].get<double>(), 0.0, 0.01);
  ASSERT_TRUE(d["exposed_pad"].is_object()) << d["exposed_pad"];
  EXPECT_NEAR(d["exposed_pad"]["box_mm"]["size"][0].get<double>(), 5.34, 0.01);
  EXPECT_NEAR(d["exposed_pad"]["box_mm"]["size"][1].get<double>(), 5.0, 0.01);
}

// The SOIC-8 placed in an assembly turned so its top faces +Y, as a Y-up
// export lies: detection finds the up axis and reports everything Z up.
TEST(DetectTurned, ModelOnItsSideIsFoundYUpAndMeasuredUpright) {
  auto step = pf::meshcast::readStepFile(fixture("SOIC-8_3.9x4.9mm_P1.27mm"));
  ASSERT_TRUE(step);
  auto tool = XCAFDoc_DocumentTool::ShapeTool(step->doc->Main());
  TDF_LabelSequence roots;
  tool->GetFreeShapes(roots);
  ASSERT_EQ(roots.Length(), 1);
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), -M_PI / 2);  // old +Z becomes +Y
  TDF_Label assy = tool->NewShape();
  tool->AddComponent(assy, roots.Value(1), TopLoc_Location(turn));
  tool->UpdateAssemblies();
  Json d = pf::meshcast::detectChip(*step);
  pf::meshcast::closeXcafDocument(step->doc);
  EXPECT_EQ(d["up_axis"], "+Y");
  EXPECT_EQ(d["contact_count"], 8u);
  EXPECT_EQ(d["pin1_marker"]["corner"], "NW");
  auto size = v3(d["body"]["box_mm"]["size"]);
  EXPECT_NEAR(size[0], 3.9, 0.01);
  EXPECT_NEAR(size[1], 4.9, 0.01);
  EXPECT_NEAR(size[2], 1.65, 0.01);
  EXPECT_NEAR(d["pitch_mm"].get<double>(), 1.27, 0.005);
}

TEST(DetectInGlb, ConvertedGlbCarriesTheStepMetadata) {
  auto out = std::filesystem::temp_directory_path() / ("detect-glb-" + std::to_string(getpid()) + ".glb");
  auto summary = pf::meshcast::convertStepToGlb(fixture("QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm"), out.string());
  ASSERT_TRUE(summary) << summary.message();
  auto bytes = pf::readFile(out);
  std::filesystem::remove(out);
  ASSERT_TRUE(bytes);
  auto json = pf::meshcast::glbJson(*bytes);
  ASSERT_TRUE(json);
  const Json& meta = (*json)["extras"][pf::meshcast::kGlbStepMetaKey];
  EXPECT_EQ(meta["length_unit"], "millimetre");
  EXPECT_EQ(meta["detection"]["contact_count"], 32u);
  // The binary chunk is whole: every primitive survived.
  EXPECT_EQ(summary->meshes, meta["counts"]["faces"].get<uint32_t>());
}

}  // namespace
