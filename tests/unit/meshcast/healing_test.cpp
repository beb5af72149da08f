// The read leaves the healing's tolerance passes and the smooth-edge marks to
// finishHealing. Finished, a document must be healed exactly as OpenCASCADE's own
// reader heals it; unfinished, it must give the same detection; and a conversion's
// detection must be the detection alone, plus the primitives it names.
#include <gtest/gtest.h>

#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSAlgo.hxx>
#include <XSAlgo_AlgoContainer.hxx>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/files.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_detect.h"
#include "meshcast/step_document.h"
#include "meshcast/step_meta.h"

using pf::Json;
using pf::meshcast::StepDocument;

namespace {

// The name comes without directory or extension; the path is rooted at the source tree the build
// was configured with, so the tests can run from another working directory.
std::string fixture(const std::string& name) {
  return std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step/" + name + ".step";
}

// The document OpenCASCADE's own reader makes: its default healing, smooth edges marked.
StepDocument stockRead(const std::string& path) {
  auto ours = pf::meshcast::readStepFile(path);  // installs our healing first, so it can be set aside
  EXPECT_TRUE(ours);
  // This read is wanted only for the healing it installs, so its document is closed at once.
  if (ours) pf::meshcast::closeXcafDocument(ours->doc);
  // The algorithm container and the angle are process-wide settings. The handle keeps the
  // installed container alive while the stock one takes its place, so that both settings can be
  // put back below.
  const Handle(XSAlgo_AlgoContainer) mine = XSAlgo::AlgoContainer();
  const double angle = Interface_Static::RVal("read.encoderegularity.angle");
  XSAlgo::SetAlgoContainer(new XSAlgo_AlgoContainer);
  Interface_Static::SetRVal("read.encoderegularity.angle", 0.01);
  StepDocument out;
  out.doc = pf::meshcast::newXcafDocument();
  STEPCAFControl_Reader reader;
  reader.SetColorMode(true);
  reader.SetNameMode(true);
  reader.SetLayerMode(true);
  // EXPECT rather than ASSERT: a failure must still reach the lines that restore the settings, or
  // later reads in this process would run with the stock healing.
  EXPECT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
  EXPECT_TRUE(reader.Transfer(out.doc));
  XSAlgo::SetAlgoContainer(mine);
  Interface_Static::SetRVal("read.encoderegularity.angle", angle);
  // Only `doc` is filled in, and the caller has to close it.
  return out;
}

// Every tolerance and flag the left-out passes set, part by part: each vertex's and
// edge's tolerance, each edge's same-parameter and same-range flags, and the
// continuity marked between the two faces an edge joins.
std::string healingPrint(const StepDocument& step) {
  std::string out;
  char buf[160];
  TDF_LabelSequence labels;
  XCAFDoc_DocumentTool::ShapeTool(step.doc->Main())->GetShapes(labels);
  for (int i = 1; i <= labels.Length(); ++i) {
    // An assembly's shape is made up of parts that have labels of their own, so printing it would
    // repeat them.
    if (XCAFDoc_ShapeTool::IsAssembly(labels.Value(i))) continue;
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(labels.Value(i));
    TopTools_IndexedMapOfShape vertices;
    // The map holds a shared vertex once and numbers it in order of first visit. Comparing two
    // prints relies on both reads building their shapes in the same order.
    TopExp::MapShapes(shape, TopAbs_VERTEX, vertices);
    for (int v = 1; v <= vertices.Extent(); ++v) {
      // Seventeen significant digits identify a double exactly, so equal text means equal
      // tolerances, not merely close ones.
      std::snprintf(buf, sizeof buf, "v%d %.17g\n", v, BRep_Tool::Tolerance(TopoDS::Vertex(vertices(v))));
      out += buf;
    }
    TopTools_IndexedDataMapOfShapeListOfShape faces;
    // Edges that belong to no face are listed too, with an empty face list; a seam edge lists its
    // one face twice.
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, faces);
    for (int e = 1; e <= faces.Extent(); ++e) {
      const TopoDS_Edge& edge = TopoDS::Edge(faces.FindKey(e));
      // The continuity enumeration starts at 0 for C0, so -1 marks an edge without exactly two
      // face entries.
      int continuity = -1;
      if (faces(e).Extent() == 2)
        continuity = BRep_Tool::Continuity(edge, TopoDS::Face(faces(e).First()), TopoDS::Face(faces(e).Last()));
      // For example, the third edge, with tolerance 0.25, both flags set and a single face, prints
      // as "e3 0.25 1 1 -1".
      std::snprintf(buf, sizeof buf, "e%d %.17g %d %d %d\n", e, BRep_Tool::Tolerance(edge),
                    int(BRep_Tool::SameParameter(edge)), int(BRep_Tool::SameRange(edge)), continuity);
      out += buf;
    }
  }
  return out;
}

// Takes its argument by value, so the caller's detection keeps its primitives.
Json withoutPrimitives(Json detection) {
  detection.erase("primitive_frame");
  for (Json& c : detection["contacts"]) c.erase("primitives");
  // Without a pad object there is nothing to erase from.
  if (detection["exposed_pad"].is_object()) detection["exposed_pad"].erase("primitives");
  return detection;
}

class HealingOfFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(HealingOfFixture, FinishedItIsHealedAsOpenCascadeHealsIt) {
  StepDocument stock = stockRead(fixture(GetParam()));
  auto ours = pf::meshcast::readStepFile(fixture(GetParam()));
  ASSERT_TRUE(ours);
  const std::string stockPrint = healingPrint(stock);
  // Two empty prints would compare equal and prove nothing.
  ASSERT_FALSE(stockPrint.empty());
  // Has to run before finishHealing, which changes the document in place. Without it, the equality
  // below would also hold if the read had done all the healing itself.
  EXPECT_NE(healingPrint(*ours), stockPrint) << "the read left nothing for finishHealing";
  pf::meshcast::finishHealing(*ours);
  EXPECT_EQ(healingPrint(*ours), stockPrint);
  pf::meshcast::closeXcafDocument(ours->doc);
  pf::meshcast::closeXcafDocument(stock.doc);
}

TEST_P(HealingOfFixture, UnfinishedItGivesTheDetectionOfAHealedModel) {
  StepDocument stock = stockRead(fixture(GetParam()));
  auto ours = pf::meshcast::readStepFile(fixture(GetParam()));
  ASSERT_TRUE(ours);
  const Json want = pf::meshcast::detectChip(stock);
  // Guards against two detections that agree only because neither found a contact.
  EXPECT_GT(want["contact_count"].get<int>(), 0);
  EXPECT_EQ(pf::meshcast::detectChip(*ours), want);
  pf::meshcast::closeXcafDocument(ours->doc);
  pf::meshcast::closeXcafDocument(stock.doc);
}

TEST_P(HealingOfFixture, AConversionCarriesTheDetectionAloneWithItsPrimitives) {
  // The process id keeps test processes running side by side off each other's file.
  const auto glbPath =
      std::filesystem::temp_directory_path() / ("healing-" + std::to_string(getpid()) + ".glb");
  ASSERT_TRUE(pf::meshcast::convertStepToGlb(fixture(GetParam()), glbPath.string()));
  auto bytes = pf::readFile(glbPath.string());
  // Removed before the read is checked, so a failed read leaves no file behind.
  std::filesystem::remove(glbPath);
  ASSERT_TRUE(bytes);
  auto gltf = pf::meshcast::glbJson(*bytes);
  ASSERT_TRUE(gltf);
  // A reference into `gltf`, which must outlive it.
  const Json& carried = (*gltf)["extras"][pf::meshcast::kGlbStepMetaKey]["detection"];
  // The empty default turns a missing frame into a failed comparison.
  ASSERT_EQ(carried.value("primitive_frame", ""), "gltf");
  for (const Json& c : carried["contacts"]) {
    EXPECT_FALSE(c["primitives"].empty()) << "contact " << c["id"];
    EXPECT_FALSE(c.contains("face_refs"));
  }
  const Json alone = pf::meshcast::stepMetadataForFile(fixture(GetParam())).value()["detection"];
  EXPECT_EQ(withoutPrimitives(carried), alone);
}

INSTANTIATE_TEST_SUITE_P(RealModels, HealingOfFixture,
                         ::testing::Values("SOIC-8_3.9x4.9mm_P1.27mm", "QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm",
                                           "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", "TO-264-2_Vertical",
                                           "SW_DIP_SPSTx06_Slide_9.78x17.42mm_W7.62mm_P2.54mm"),
                         [](const auto& info) {
                           // GoogleTest wants unique names without dashes or dots. The text before
                           // the first "_" or "-" is kept and the index added:
                           // "SOIC-8_3.9x4.9mm_P1.27mm" at index 0 becomes "SOIC0", and
                           // "TO-264-2_Vertical" at index 3 becomes "TO3".
                           std::string n = info.param;
                           return n.substr(0, n.find_first_of("_-")) + std::to_string(info.index);
                         });

}  // namespace
