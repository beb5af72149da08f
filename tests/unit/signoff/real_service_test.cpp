// Round trips through the real narvo-meshcast, started the way the server
// starts it (bundled child on loopback). They skip until it has been built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/files.h"
#include "common/json.h"
#include "pipeline/generated_geometry.h"
#include "pipeline/step_meta.h"
#include "scripted_service.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

#ifdef PF_MESHCAST_BIN
const char* kMeshcast = PF_MESHCAST_BIN;
#else
const char* kMeshcast = "";
#endif

const std::string kExampleDir = std::string(PINFORGE_SOURCE_DIR) + "/examples/library/SN65HVD230DR";

struct RealService : ::testing::Test {
  pftest::ScopedEnv env;
  pftest::TempDir cache;
  void SetUp() override {
    if (!fs::exists(kMeshcast)) GTEST_SKIP() << "narvo-meshcast has not been built";
    env.unset("MESHCAST_SERVICE_API");
    env.set("NARVO_MESHCAST_BIN", kMeshcast);
    env.set("NARVO_STEP_CACHE", cache.path());
  }
};

std::vector<double> vec(const Json& v) { return v.get<std::vector<double>>(); }

// A forced sign-off of the example chip's model, scaled from mm by 0.001 and
// turned 90 degrees about Z; the baked STEP's box must be the original's,
// scaled and with x and y exchanged (x' = -y, y' = x). The model's file may
// be <mpn>.step or <mpn>.stp: OpenCASCADE reads the bake back either way.
TEST_F(RealService, SignoffBakesTheTransformIntoTheStep) {
  const std::string step = readFile(kExampleDir + "/SN65HVD230DR.step").value();
  auto before = fetchStepMeta(step);
  ASSERT_TRUE(before.ok() && before->has_value()) << (before.ok() ? "not deployed" : before.message());
  for (const char* name : {"SN65HVD230DR.step", "SN65HVD230DR.stp"}) {
    SCOPED_TRACE(name);
    pftest::TempDir lib;
    ASSERT_TRUE(writeFileAtomic(lib / name, step).ok());
    // As view-library leaves it: the chip's name, and the model file it found.
    auto state = server::makeServerState(
        {.source = std::string("SN65HVD230DR.step"), .source_type = std::string("part-harvester"), .step_path = lib / name},
        {.dir = lib.path(), .mpn = "SN65HVD230DR", .step_path = lib / name}, 8871);
    server::Request r;
    r.method = "POST";
    r.target = "/api/signoff";
    r.body = R"({"forced":true,"applied_unit_scale":0.001,"applied_rotation":{"z_deg":90},"decorative_product_names":[]})";
    server::Response reply = server::handleRequest(*state, r);
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json answer = parseJson(reply.body).value();
    ASSERT_EQ(answer["step_baked"], true) << answer["bake_status"];
    EXPECT_EQ(answer["bake_status"], "baked to " + (lib / "SN65HVD230DR.pinforge.step"));

    auto after = fetchStepMeta(readFile(lib / "SN65HVD230DR.pinforge.step").value());
    ASSERT_TRUE(after.ok() && after->has_value()) << (after.ok() ? "not deployed" : after.message());
    const Json& b = (**before)["bbox_mm"];
    const Json& a = (**after)["bbox_mm"];
    auto near = [](double got, double want) { EXPECT_NEAR(got, want, std::abs(want) * 0.02 + 1e-6); };
    near(vec(a["size"])[0], vec(b["size"])[1] * 0.001);
    near(vec(a["size"])[1], vec(b["size"])[0] * 0.001);
    near(vec(a["size"])[2], vec(b["size"])[2] * 0.001);
    near(vec(a["min"])[0], -vec(b["max"])[1] * 0.001);
    near(vec(a["min"])[1], vec(b["min"])[0] * 0.001);
    near(vec(a["min"])[2], vec(b["min"])[2] * 0.001);
  }
}

Json glbJson(const std::string& glb) {
  if (glb.size() < 20 || glb.compare(0, 4, "glTF") != 0) return nullptr;
  uint32_t length = 0;
  std::memcpy(&length, glb.data() + 12, 4);
  if (glb.compare(16, 4, "JSON") != 0 || 20 + static_cast<size_t>(length) > glb.size()) return nullptr;
  return parseJson(std::string_view(glb).substr(20, length)).value_or(Json(nullptr));
}

// World-space box of every primitive under a node, from the accessors' min/max.
// Only translations are followed: the writer places products without turning them.
void addBox(const Json& gltf, int node, std::array<double, 3> offset, std::array<double, 6>& box) {
  const Json& n = gltf["nodes"][node];
  if (n.contains("translation"))
    for (int i = 0; i < 3; ++i) offset[i] += n["translation"][i].get<double>();
  if (n.contains("matrix"))
    for (int i = 0; i < 3; ++i) offset[i] += n["matrix"][12 + i].get<double>();
  if (n.contains("mesh")) {
    for (const Json& prim : gltf["meshes"][n["mesh"].get<int>()]["primitives"]) {
      const Json& acc = gltf["accessors"][prim["attributes"]["POSITION"].get<int>()];
      for (int i = 0; i < 3; ++i) {
        box[i] = std::min(box[i], acc["min"][i].get<double>() + offset[i]);
        box[3 + i] = std::max(box[3 + i], acc["max"][i].get<double>() + offset[i]);
      }
    }
  }
  for (const Json& child : n.value("children", Json::array())) addBox(gltf, child.get<int>(), offset, box);
}

TEST_F(RealService, GeneratesTheExampleChipFromItsExtraction) {
  pftest::TempDir out;
  GenerationOutcome o = generateGeometry(GeometryKind::Chip, kExampleDir, "SN65HVD230DR", out.path());
  ASSERT_EQ(o.status, 200) << o.error;
  Json gltf = glbJson(o.glb);
  ASSERT_TRUE(gltf.is_object());

  int body = -1, leads = 0;
  for (size_t i = 0; i < gltf["nodes"].size(); ++i) {
    std::string name = gltf["nodes"][i].value("name", "");
    if (name == "pinforge_body") body = static_cast<int>(i);
    if (name.rfind("pinforge_lead_", 0) == 0) ++leads;
  }
  EXPECT_EQ(leads, 8);
  ASSERT_GE(body, 0);
  std::array<double, 6> box = {1e9, 1e9, 1e9, -1e9, -1e9, -1e9};
  addBox(gltf, body, {0, 0, 0}, box);
  EXPECT_NEAR(box[3] - box[0], 0.0039, 1e-5);                // across the lead rows
  EXPECT_NEAR(box[4] - box[1], 0.0049, 1e-5);                // along them
  EXPECT_NEAR(box[5] - box[2], 0.00175 - 0.000175, 1e-5);    // above the standoff
  EXPECT_TRUE(fs::exists(generatedGlbPath(GeometryKind::Chip, kExampleDir, "SN65HVD230DR", out.path()).value()));
}

}  // namespace
}  // namespace pf
