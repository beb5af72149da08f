// POST /step-meta and assembly naming through /convert, against the real service.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <TDataStd_Name.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

#include <filesystem>
#include <memory>
#include <set>

#include "common/files.h"
#include "meshcast/step_document.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;
using pf::Json;

namespace {

// One service process serves every test of the suite, because starting it for each test would
// repeat the start-up cost. Tests reach it only through HTTP requests, so none of them may stop it
// or rely on what another one posted.
std::unique_ptr<ServiceProcess> service;

class StepMetaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
  // Destroys the process here, while the test run is still going, rather than with the other
  // globals at exit.
  static void TearDownTestSuite() { service.reset(); }
};

// Assembly "carrier_board" holding two placements of the part "spacer_2x1x1"
// (a 2 × 1 × 1 mm box), the second moved by +10 mm along x.
std::string assemblyStep() {
  Handle(TDocStd_Document) doc = pf::meshcast::newXcafDocument();
  auto tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  // The false argument tells AddShape not to expand the shape into an assembly, so the box stays
  // one simple part that both placements can refer to.
  TDF_Label part = tool->AddShape(BRepPrimAPI_MakeBox(2.0, 1.0, 1.0).Shape(), false);
  TDataStd_Name::Set(part, "spacer_2x1x1");
  // An empty top-level shape, which turns into an assembly once components are added below.
  TDF_Label assy = tool->NewShape();
  TDataStd_Name::Set(assy, "carrier_board");
  gp_Trsf moved;
  moved.SetTranslation(gp_Vec(10, 0, 0));
  tool->AddComponent(assy, part, TopLoc_Location());
  tool->AddComponent(assy, part, TopLoc_Location(moved));
  // Rebuilds the assembly's compound from its components. It has to come after the last
  // AddComponent and before the export.
  tool->UpdateAssemblies();
  // The process id keeps test binaries running at the same time from overwriting each other's
  // file.
  auto path = std::filesystem::temp_directory_path() / ("assy-" + std::to_string(getpid()) + ".step");
  // A non-fatal check, since the ASSERT macros return without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(pf::meshcast::writeStepFile(doc, path.string()));
  auto bytes = pf::readFile(path);
  std::filesystem::remove(path);
  pf::meshcast::closeXcafDocument(doc);
  return bytes ? *bytes : "";
}

TEST_F(StepMetaTest, SoicSummaryHasTreeBoxesHistogramAndUnit) {
  ASSERT_TRUE(service->started());
  auto r = service->post("/step-meta", meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto meta = pf::parseJson(r.body);
  ASSERT_TRUE(meta && meta->is_object());
  const Json& m = *meta;
  EXPECT_EQ(m["length_unit"], "millimetre");
  ASSERT_EQ(m["products"].size(), 1u);
  EXPECT_EQ(m["products"][0]["name"], "SOIC_8_39x49mm_P127mm");
  EXPECT_EQ(m["products"][0]["kind"], "part");

  ASSERT_FALSE(m["solids"].empty());
  // Start inside out, so the first solid replaces both limits on each axis.
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (const Json& s : m["solids"]) {
    EXPECT_EQ(s["product"], "SOIC_8_39x49mm_P127mm");
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], s["bbox_mm"]["min"][i].get<double>());
      hi[i] = std::max(hi[i], s["bbox_mm"]["max"][i].get<double>());
    }
  }
  // The extents are taken over all solids together. That is why x spans 6.0 mm and not the 3.9 mm
  // body width in the fixture's name: the leads stick out on both sides.
  EXPECT_NEAR(hi[0] - lo[0], 6.0, 0.01);
  EXPECT_NEAR(hi[1] - lo[1], 4.9, 0.01);
  EXPECT_NEAR(hi[2] - lo[2], 1.75, 0.01);

  int total = 0;
  for (auto& [kind, n] : m["face_types"].items()) total += n.get<int>();
  EXPECT_EQ(total, m["counts"]["faces"].get<int>());
  EXPECT_GT(m["face_types"].value("plane", 0), 0);
}

TEST_F(StepMetaTest, AssemblyTreeKeepsNamesAndPlacesEachSolid) {
  std::string step = assemblyStep();
  ASSERT_FALSE(step.empty());
  auto r = service->post("/step-meta", step);
  ASSERT_EQ(r.status, 200) << r.body;
  Json m = *pf::parseJson(r.body);
  ASSERT_EQ(m["products"].size(), 1u);
  const Json& root = m["products"][0];
  EXPECT_EQ(root["name"], "carrier_board");
  EXPECT_EQ(root["kind"], "assembly");
  ASSERT_EQ(root["children"].size(), 2u);
  for (const Json& c : root["children"]) EXPECT_EQ(c["name"], "spacer_2x1x1");

  ASSERT_EQ(m["solids"].size(), 2u);
  // A set makes the check independent of the order of the solids. If both placements landed on the
  // same spot, it would hold one value instead of two.
  std::set<long> minX;
  for (const Json& s : m["solids"]) {
    EXPECT_EQ(s["path"], "carrier_board/spacer_2x1x1");
    EXPECT_NEAR(s["bbox_mm"]["size"][0].get<double>(), 2.0, 1e-3);
    minX.insert(std::lround(s["bbox_mm"]["min"][0].get<double>()));
  }
  EXPECT_EQ(minX, (std::set<long>{0, 10}));
  // Faces are counted per placement, not per shared part: 2 boxes × 6 faces = 12 planes, and no
  // other face type may appear.
  EXPECT_EQ(m["face_types"], (Json{{"plane", 12}}));
}

TEST_F(StepMetaTest, AssemblyAndProductNamesBecomeGlbNodeNames) {
  auto r = service->post("/convert", assemblyStep());
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = meshcast_test::glbJsonChunk(r.body);
  // A multiset, because both placements carry the same part name and each needs its own node.
  std::multiset<std::string> names;
  for (const Json& n : j["nodes"]) names.insert(n.value("name", ""));
  EXPECT_EQ(names.count("carrier_board"), 1u) << j["nodes"].dump();
  EXPECT_EQ(names.count("spacer_2x1x1"), 2u) << j["nodes"].dump();
}

}  // namespace
