// POST /convert against the real service: GLB structure, names, colours,
// metres, and the bad inputs that must not take the service down.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/files.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_document.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;
using pf::Json;

namespace {

// Posts STEP files to /convert and compares the returned GLB and its headers with known package
// names, sizes and colours, then sends damaged input and checks that the service still answers.
// The ConvertTest cases share one process through a static pointer that the suite hooks fill and
// clear. The time-limit test starts a service of its own with other arguments and a private
// temporary directory. The mesh-quality test uses no service and calls the meshing and GLB
// functions directly.
class ConvertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
  static void TearDownTestSuite() { service.reset(); }
  static std::unique_ptr<ServiceProcess> service;
};
std::unique_ptr<ServiceProcess> ConvertTest::service;

// The product name is listed apart from the file name because one does not follow from the other:
// the QFN file says P0.5mm while its product says Pitch0.5mm.
struct FixtureCase {
  const char* file;
  const char* product;   // product name inside the STEP
  double sizeMm[3];      // model extents of the KiCad package
};

// Extents of all POSITION accessors, in the GLB's own unit.
void glbExtents(const Json& j, double mn[3], double mx[3]) {
  // Starts from an inverted box so that the first accessor replaces both ends; a GLB without
  // meshes keeps it and gives negative extents. Node transforms are not applied.
  for (int i = 0; i < 3; ++i) mn[i] = 1e9, mx[i] = -1e9;
  for (const Json& m : j["meshes"])
    for (const Json& p : m["primitives"]) {
      // glTF requires min and max on POSITION accessors, so the binary chunk need not be decoded.
      const Json& a = j["accessors"][p["attributes"]["POSITION"].get<size_t>()];
      for (int i = 0; i < 3; ++i) {
        mn[i] = std::min(mn[i], a["min"][i].get<double>());
        mx[i] = std::max(mx[i], a["max"][i].get<double>());
      }
    }
}

TEST_F(ConvertTest, FixtureStepsBecomeNamedColouredGlbInMetres) {
  ASSERT_TRUE(service->started()) << service->announcement();
  const FixtureCase cases[] = {
      {"SOIC-8_3.9x4.9mm_P1.27mm.step", "SOIC_8_39x49mm_P127mm", {6.0, 4.9, 1.75}},
      {"QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm.step", "QFN-32-1EP_5x5mm_Pitch0.5mm", {5.0, 5.0, 0.77}},
      {"SOT-23.step", "SOT_23", {2.5, 3.0, 1.2}},
      {"BGA-64_9.0x9.0mm_Layout10x10_P0.8mm.step", "BGA_64_90x90mm_Layout10x10_P08mm", {9.0, 9.0, 1.21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = service->post("/convert", meshcast_test::readFixture(c.file));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "model/gltf-binary");
    Json j = meshcast_test::glbJsonChunk(r.body);
    ASSERT_TRUE(j.is_object()) << "not a GLB 2.0 with a JSON chunk";

    bool named = false;
    // Looks for the product name anywhere in a node's name, so a prefix or suffix is accepted, and
    // a node without a name counts as no match.
    for (const Json& n : j["nodes"]) named = named || n.value("name", "").find(c.product) != std::string::npos;
    EXPECT_TRUE(named) << j["nodes"].dump();

    // One primitive per B-rep face: a KiCad package has dozens of faces.
    size_t prims = 0;
    for (const Json& m : j["meshes"]) prims += m["primitives"].size();
    EXPECT_GT(prims, 20u);
    // X-Meshes carries the number of primitives over all meshes, not the length of the meshes
    // array.
    EXPECT_EQ(r.header("X-Meshes").value_or(""), std::to_string(prims));
    EXPECT_EQ(r.header("X-Nodes").value_or(""), std::to_string(j["nodes"].size()));
    EXPECT_FALSE(r.header("X-Duration-Ms").value_or("").empty());

    auto mats = pf::parseJson(r.header("X-Materials-Json").value_or(""));
    ASSERT_TRUE(mats && mats->is_array());
    EXPECT_GE(mats->size(), 2u) << "body and lead colours";
    for (const Json& m : *mats) {
      EXPECT_TRUE(m["name"].is_string() && !m["name"].get<std::string>().empty());
      // Three components are enough, so a colour may come with or without alpha. It stops the test
      // because the range loop below would pass on an empty array.
      ASSERT_GE(m["baseColor"].size(), 3u);
      for (const Json& v : m["baseColor"]) EXPECT_TRUE(v.get<double>() >= 0 && v.get<double>() <= 1);
    }
    EXPECT_EQ(mats->size(), j["materials"].size());

    double mn[3], mx[3];
    glbExtents(j, mn, mx);
    // The table is in millimetres and the GLB in metres: 6.0 becomes 0.006, with 0.05 mm allowed
    // either way.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mx[i] - mn[i], c.sizeMm[i] * 0.001, 0.00005) << "axis " << i;
  }
}

TEST_F(ConvertTest, SoicStaysUprightWithZUp) {
  auto r = service->post("/convert", meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step"));
  ASSERT_EQ(r.status, 200);
  Json j = meshcast_test::glbJsonChunk(r.body);
  double mn[3], mx[3];
  glbExtents(j, mn, mx);
  // The package sits on z = 0 and rises 1.75 mm; a Y-up writer would swap axes.
  EXPECT_NEAR(mn[2], 0.0, 1e-6);
  EXPECT_NEAR(mx[2], 0.00175, 2e-5);
  EXPECT_NEAR(mx[1] - mn[1], 0.0049, 2e-5);
  // A writer could also leave the vertices Z-up and turn the model with a node rotation. The
  // extents above ignore nodes and would miss that.
  for (const Json& n : j["nodes"]) EXPECT_FALSE(n.contains("rotation")) << n.dump();
}

TEST_F(ConvertTest, UnreadableInputsAnswerAnErrorAndTheServiceLivesOn) {
  std::string soic = meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step");
  std::string random(64 * 1024, '\0');
  uint32_t x = 12345;
  // A generator with a fixed seed makes the same bytes on each run, so a failure can be repeated.
  // Unsigned overflow wraps by definition, and the shift skips the low bits, which repeat quickly
  // in this kind of generator.
  for (char& ch : random) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  // Correct STEP syntax whose only entity is a point: it can be parsed but has no shape to
  // convert, and that must still count as a failed read.
  const std::string noShapes =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\n"
      "END-ISO-10303-21;\n";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty file", ""},
      {"text file named .step", "just some notes, not a model\n"},
      {"truncated STEP", soic.substr(0, soic.size() / 2)},
      {"random bytes", random},
      {"STEP with no solids", noShapes},
  };
  // Both routes must refuse the same inputs with the same message prefix.
  for (const char* route : {"/convert", "/step-meta"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route) + " " + c.what);
      auto r = service->post(route, c.body);
      EXPECT_GE(r.status, 400);
      EXPECT_TRUE(pf::startsWith(r.body, "STEP read failed: ")) << r.body;
      // Checked after each input rather than once at the end, so the trace names the input that
      // brought the service down.
      EXPECT_TRUE(service->healthy());
    }
  }
}

TEST(ConvertLimits, BigStepHitsTheTimeLimitWhileHealthStaysResponsive) {
  // A directory of its own, passed as TMPDIR, makes the later emptiness check meaningful: nothing
  // else writes there.
  auto tmp = std::filesystem::temp_directory_path() / ("meshcast-big-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  ServiceProcess service({"--worker-timeout", "2"}, {{"TMPDIR", tmp.string()}});
  ASSERT_TRUE(service.started());
  // The 120 copies are meant to outlast the two-second limit. The size check below catches a
  // helper that stops producing a large enough file before the timeout check can mislead.
  std::string big = meshcast_test::repeatedStep(meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step"), 120);
  ASSERT_GT(big.size(), 30u * 1000 * 1000);
  auto r = service.post("/convert", big);
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "STEP translation timed out after 2 s");
  // Asked once the 504 has come back, which shows that the service outlived the job it stopped.
  EXPECT_TRUE(service.healthy());
  // The killed worker's private directory is gone too.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::filesystem::remove_all(tmp);
}

// Two round features of different scale, each its own product.
TEST(MeshQuality, SmallRoundFeaturesStayRoundAndBigPartsStayLean) {
  // The node floor is the same for both sizes, so the allowed error grows with the radius. Sixteen
  // points on a circle leave a gap of radius × (1 − cos 11.25°), about 0.003 mm at 0.15 mm and
  // 0.19 mm at 10 mm. The triangle ceiling guards the other side, against a mesh that is too fine.
  const struct {
    double radiusMm, partMm;
    int minCircleNodes;
    uint64_t maxTriangles;
  } cases[] = {
      {0.15, 3.0, 16, 2000},    // pin-1 dimple on a 3 mm QFN
      {10.0, 60.0, 16, 20000},  // round boss on a 60 mm connector
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partMm);
    Handle(TDocStd_Document) doc = pf::meshcast::newXcafDocument();
    auto tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    // The box is centred in x and y with its base at z = 0. For the 3 mm part it is 0.75 mm high,
    // and the cylinder starts on its top face and rises another 0.3 mm.
    TopoDS_Shape body = BRepPrimAPI_MakeBox(gp_Pnt(-c.partMm / 2, -c.partMm / 2, 0), c.partMm, c.partMm, c.partMm / 4);
    TopoDS_Shape boss = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, c.partMm / 4), gp::DZ()), c.radiusMm, c.partMm / 10);
    TDataStd_Name::Set(tool->AddShape(body, false), "body");
    TDataStd_Name::Set(tool->AddShape(boss, false), "boss");
    // Meshing stores triangles on the faces themselves. The document and the local boss share
    // those faces, so the result can be read from boss below.
    ASSERT_TRUE(pf::meshcast::meshDocument(doc, 1.0));
    // The flat cap's boundary is the circle: its mesh nodes are the circle's vertices.
    int capNodes = 0;
    for (TopExp_Explorer ex(boss, TopAbs_FACE); ex.More(); ex.Next()) {
      TopLoc_Location loc;
      auto tri = BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
      ASSERT_FALSE(tri.IsNull());
      // Keeps the largest node count below 200 among the cylinder's faces. If each face had 200
      // nodes or more, capNodes would stay 0 and the check would fail as well.
      if (tri->NbTriangles() > 0 && tri->NbNodes() > capNodes && tri->NbNodes() < 200) capNodes = tri->NbNodes();
    }
    EXPECT_GE(capNodes, c.minCircleNodes);
    std::string glb = (std::filesystem::temp_directory_path() / ("mq-" + std::to_string(getpid()) + ".glb")).string();
    ASSERT_TRUE(pf::meshcast::writeGlb(doc, 1.0, glb));
    auto bytes = pf::readFile(glb);
    // The bytes are already in memory, so the file and the document are released before the
    // assertions that may end the test.
    std::filesystem::remove(glb);
    pf::meshcast::closeXcafDocument(doc);
    ASSERT_TRUE(bytes);
    auto summary = pf::meshcast::summarizeGlb(*bytes);
    ASSERT_TRUE(summary);
    EXPECT_LT(summary->triangles, c.maxTriangles);
  }
}

}  // namespace
