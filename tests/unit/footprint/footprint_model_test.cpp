// A footprint document read back from the JSON the routes serve is the same
// document: the page posts its sources back, and the checks take them as records.
#include "footprint/footprint_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "footprint/eagle_library.h"
#include "footprint/footprint_sources.h"
#include "footprint/kicad_footprint.h"
#include "pcblib/pcblib.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures";

TEST(FootprintDocument, JsonReadsBackToTheSameDocument) {
  std::vector<Result<FootprintDocument>> docs = {
      readKicadFootprint(kFixtures / "kicad_mod/DIP-8_W7.62mm.kicad_mod"),  // places its model
      readKicadFootprint(kFixtures / "kicad_mod/BGA-64_9.0x9.0mm_Layout10x10_P0.8mm.kicad_mod"),
      // A custom pad, a slot and a silkscreen dot paired as pin 1; and a cut-short file.
      parseKicadFootprint("(footprint C (pad 1 thru_hole oval (at 1 2 90) (size 2 1) (drill oval 1.2 0.4)"
                          " (layers *.Cu)) (pad 2 smd custom (at 3 0) (size 1 1) (layers F.Cu)"
                          " (primitives (gr_poly (pts (xy -2 -1) (xy 2 -1) (xy 0 3)) (width 0.1))))"
                          " (fp_circle (center 1 2.5) (end 1.1 2.5) (layer F.SilkS)))"),
      parseKicadFootprint("(footprint Cut (pad 1 smd rect (at 0 0)"),
      readEagleLibrary(kFixtures / "eagle/SparkFun-IC-Microcontroller.lbr", {"", "QFN", 32}),  // alternates
      readPcbLib(kFixtures / "altium/LED_THT.PcbLib"),
      datasheetStub("U1", "/lib/U1/U1.pdf"),
  };
  for (const auto& doc : docs) {
    ASSERT_TRUE(doc.ok()) << doc.message();
    const Json once = toJson(*doc);
    EXPECT_EQ(toJson(footprintFromJson(once)), once) << once.value("module_name", "");
  }
}

TEST(FootprintDocument, OddJsonTakesTheDefaults) {
  const Json odd = {{"module_name", 7},
                    {"pads", Json::array({Json{{"number", 5}, {"at", "x"}, {"layers", {1, "F.Cu"}}}, Json("pad")})},
                    {"pin1_silk", {{"found", true}}},
                    {"_alternates", "none"},
                    {"_stub", "yes"}};
  FootprintDocument doc = footprintFromJson(odd);
  EXPECT_EQ(doc.module_name, "");
  ASSERT_EQ(doc.pads.size(), 2u);
  EXPECT_EQ(doc.pads[0].number, "");  // a number that is not text names no pad
  EXPECT_FALSE(doc.pads[0].at);
  EXPECT_EQ(doc.pads[0].layers, std::vector<std::string>{"F.Cu"});
  ASSERT_TRUE(doc.pin1_silk);
  EXPECT_FALSE(doc.pin1_silk->marker.center);
  EXPECT_TRUE(doc.alternates.empty());
  EXPECT_FALSE(doc.stub);
  EXPECT_EQ(toJson(footprintFromJson(Json(nullptr))), toJson(FootprintDocument{}));
}

}  // namespace
}  // namespace pf
