// The detection a converted GLB carries names the GLB primitives each contact
// (and the exposed pad) is made of. Read back from the written GLB: every
// named primitive lies inside its contact's B-rep box and together they fill
// it, no primitive belongs to two contacts, and a part placed twice keeps its
// two copies apart (the reference names the glTF node, so a writer that
// shares one mesh between the copies is told apart just the same).
#include <gtest/gtest.h>

#include <STEPCAFControl_Writer.hxx>
#include <TDF_LabelSequence.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

#include "common/files.h"
#include "checks/colour_class.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_document.h"
#include "meshcast/step_meta.h"

using pf::Json;

namespace {

using Mat = std::array<double, 16>;  // column-major, as glTF writes it

std::string fixture(const std::string& name) {
  return std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step/" + name + ".step";
}

Mat mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}

Mat localMatrix(const Json& node) {
  Mat m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.contains("matrix")) {
    for (int i = 0; i < 16; ++i) m[i] = node["matrix"][i].get<double>();
    return m;
  }
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  if (node.contains("translation"))
    for (int i = 0; i < 3; ++i) t[i] = node["translation"][i].get<double>();
  if (node.contains("rotation"))
    for (int i = 0; i < 4; ++i) q[i] = node["rotation"][i].get<double>();
  if (node.contains("scale"))
    for (int i = 0; i < 3; ++i) s[i] = node["scale"][i].get<double>();
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                       2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
  for (int i = 0; i < 3; ++i) m[12 + i] = t[i];
  return m;
}

// Each node's world matrix, from the scene's roots down.
std::vector<Mat> worldMatrices(const Json& gltf) {
  std::vector<Mat> world(gltf["nodes"].size());
  std::function<void(size_t, const Mat&)> walk = [&](size_t i, const Mat& parent) {
    world[i] = mul(parent, localMatrix(gltf["nodes"][i]));
    if (gltf["nodes"][i].contains("children"))
      for (const Json& c : gltf["nodes"][i]["children"]) walk(c.get<size_t>(), world[i]);
  };
  const Mat id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const Json& r : gltf["scenes"][gltf.value("scene", 0)]["nodes"]) walk(r.get<size_t>(), id);
  return world;
}

struct BoxMm {
  std::array<double, 3> min{1e300, 1e300, 1e300}, max{-1e300, -1e300, -1e300};
  void add(const std::array<double, 3>& p) {
    for (int k = 0; k < 3; ++k) min[k] = std::min(min[k], p[k]), max[k] = std::max(max[k], p[k]);
  }
};

// The world box of one primitive, in mm: the eight corners of its POSITION
// accessor's box through its node's matrix.
BoxMm primitiveBox(const Json& gltf, const std::vector<Mat>& world, size_t node, size_t prim) {
  const Json& mesh = gltf["meshes"][gltf["nodes"][node]["mesh"].get<size_t>()];
  const Json& acc = gltf["accessors"][mesh["primitives"][prim]["attributes"]["POSITION"].get<size_t>()];
  BoxMm b;
  const Mat& m = world[node];
  for (int corner = 0; corner < 8; ++corner) {
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = acc[(corner >> k) & 1 ? "max" : "min"][k].get<double>();
    std::array<double, 3> q;
    for (int row = 0; row < 3; ++row)
      q[row] = 1000 * (m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row]);
    b.add(q);
  }
  return b;
}

Json convert(const std::string& step, const std::string& tag) {
  auto out = std::filesystem::temp_directory_path() / ("detect-prims-" + tag + "-" + std::to_string(getpid()) + ".glb");
  auto summary = pf::meshcast::convertStepToGlb(step, out.string());
  EXPECT_TRUE(summary) << (summary ? "" : summary.message());
  auto bytes = pf::readFile(out);
  std::filesystem::remove(out);
  if (!summary || !bytes) return nullptr;
  auto json = pf::meshcast::glbJson(*bytes);
  return json ? *json : Json(nullptr);
}

// Every owner's primitives lie inside its box (a chord of the mesh never
// leaves the exact face box by more than the tolerance) and span it.
void expectPrimitivesFillTheirBoxes(const Json& gltf, const std::string& label) {
  const Json& det = gltf["extras"][pf::meshcast::kGlbStepMetaKey]["detection"];
  ASSERT_EQ(det.value("primitive_frame", ""), "gltf") << label;
  EXPECT_FALSE(det.contains("mesh_instances")) << label;
  const auto world = worldMatrices(gltf);
  std::set<std::pair<size_t, size_t>> used;
  std::vector<const Json*> owners;
  for (const Json& c : det["contacts"]) owners.push_back(&c);
  if (det["exposed_pad"].is_object()) owners.push_back(&det["exposed_pad"]);
  ASSERT_FALSE(owners.empty()) << label;
  for (const Json* o : owners) {
    const std::string who = label + " " + (o->contains("id") ? "contact " + std::to_string((*o)["id"].get<int>()) : "exposed pad");
    ASSERT_TRUE(o->contains("primitives")) << who;
    ASSERT_FALSE((*o)["primitives"].empty()) << who;
    BoxMm all;
    for (const Json& ref : (*o)["primitives"]) {
      const size_t node = ref[0].get<size_t>(), prim = ref[1].get<size_t>();
      EXPECT_TRUE(used.insert({node, prim}).second) << who << ": primitive " << node << "/" << prim << " named twice";
      BoxMm b = primitiveBox(gltf, world, node, prim);
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(b.min[k], (*o)["box_mm"]["min"][k].get<double>() - 0.02) << who << " axis " << k;
        EXPECT_LE(b.max[k], (*o)["box_mm"]["max"][k].get<double>() + 0.02) << who << " axis " << k;
      }
      all.add(b.min);
      all.add(b.max);
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(all.min[k], (*o)["box_mm"]["min"][k].get<double>(), 0.05) << who << " axis " << k;
      EXPECT_NEAR(all.max[k], (*o)["box_mm"]["max"][k].get<double>(), 0.05) << who << " axis " << k;
    }
  }
}

class PrimitivesOfFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(PrimitivesOfFixture, EachContactNamesThePrimitivesThatMakeIt) {
  const Json gltf = convert(fixture(GetParam()), "fixture");
  ASSERT_TRUE(gltf.is_object());
  expectPrimitivesFillTheirBoxes(gltf, GetParam());
  // Each material carries the class the detection gave its colour; the Outline groups by it.
  std::set<std::string> classes;
  for (const Json& m : gltf["materials"]) {
    const Json& f = m["pbrMetallicRoughness"]["baseColorFactor"];
    const std::string want = pf::checks::colourClass(std::array<double, 3>{f[0].get<double>(), f[1].get<double>(), f[2].get<double>()});
    EXPECT_EQ(m["extras"].value("narvo_class", ""), want) << GetParam();
    classes.insert(want);
  }
  EXPECT_TRUE(classes.count("body")) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(RealModels, PrimitivesOfFixture,
                         ::testing::Values("SOIC-8_3.9x4.9mm_P1.27mm", "QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm",
                                           "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", "DIP-8_W7.62mm", "SOT-23"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find_first_of("_-")) + std::to_string(info.index);
                         });

// One part placed twice: two nodes in the GLB, and each contact names the
// copy it belongs to.
TEST(PrimitivesOfInstances, APartPlacedTwiceKeepsItsCopiesApart) {
  auto step = pf::meshcast::readStepFile(fixture("SOT-23"));
  ASSERT_TRUE(step);
  auto tool = XCAFDoc_DocumentTool::ShapeTool(step->doc->Main());
  TDF_LabelSequence roots;
  tool->GetFreeShapes(roots);
  ASSERT_EQ(roots.Length(), 1);
  TDF_Label assy = tool->NewShape();
  gp_Trsf apart;
  apart.SetTranslation(gp_Vec(8 / step->unitMm, 0, 0));
  tool->AddComponent(assy, roots.Value(1), TopLoc_Location());
  tool->AddComponent(assy, roots.Value(1), TopLoc_Location(apart));
  tool->UpdateAssemblies();
  const auto path = std::filesystem::temp_directory_path() / ("detect-prims-twice-" + std::to_string(getpid()) + ".step");
  STEPCAFControl_Writer writer;
  ASSERT_TRUE(writer.Transfer(step->doc, STEPControl_AsIs));
  ASSERT_EQ(writer.Write(path.string().c_str()), IFSelect_RetDone);
  pf::meshcast::closeXcafDocument(step->doc);
  const Json gltf = convert(path.string(), "twice");
  std::filesystem::remove(path);
  ASSERT_TRUE(gltf.is_object());
  const Json& det = gltf["extras"][pf::meshcast::kGlbStepMetaKey]["detection"];
  ASSERT_EQ(det["contact_count"], 6u);
  std::set<size_t> nodes;
  for (const Json& c : det["contacts"]) {
    ASSERT_TRUE(c.contains("primitives"));
    std::set<size_t> own;
    for (const Json& ref : c["primitives"]) own.insert(ref[0].get<size_t>());
    EXPECT_EQ(own.size(), 1u) << "contact " << c["id"] << " lies on one copy";
    nodes.insert(own.begin(), own.end());
  }
  EXPECT_EQ(nodes.size(), 2u) << "the contacts lie on both copies";
  expectPrimitivesFillTheirBoxes(gltf, "SOT-23 twice");
}

// The same detection from a document that was never meshed names no primitives.
TEST(PrimitivesOfInstances, ADetectionWithoutMeshingNamesNone) {
  const Json gltfLess = pf::meshcast::stepMetadataForFile(fixture("SOIC-8_3.9x4.9mm_P1.27mm")).value();
  const Json& det = gltfLess["detection"];
  EXPECT_FALSE(det.contains("primitive_frame"));
  for (const Json& c : det["contacts"]) EXPECT_FALSE(c.contains("primitives"));
}

}  // namespace
