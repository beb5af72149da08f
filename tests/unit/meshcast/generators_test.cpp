// POST /create-chip and /create-footprint, each converted through /convert
// as the main program does, against the real service.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "common/files.h"
#include "common/json.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;
using pf::Json;

namespace {

// The whole suite shares one process. SetUpTestSuite starts it and TearDownTestSuite resets the
// pointer, which runs the destructor that ends and reaps it, so a test has to leave the service
// running for the next one.
std::unique_ptr<ServiceProcess> service;

class GeneratorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
  static void TearDownTestSuite() { service.reset(); }
};

// Axis-aligned box whose size() holds only after at least one primitive has widened it:
// nodeExtents starts it inside out, with min above max.
struct Extent {
  double min[3], max[3];
  double size(int i) const { return max[i] - min[i]; }
};

// Node name → extents of its mesh in metres (nodes carry no transforms here).
std::map<std::string, Extent> nodeExtents(const Json& j) {
  std::map<std::string, Extent> out;
  for (const Json& n : j["nodes"]) {
    // Grouping nodes have no mesh and therefore no extent, so a name absent from the map may still
    // exist in the GLB as a bare parent.
    if (!n.contains("mesh")) continue;
    // Accessor bounds are in the mesh's own coordinates. They can be compared between nodes only
    // while no node moves its mesh, so a translation or matrix fails the test here.
    EXPECT_FALSE(n.contains("translation") || n.contains("matrix")) << n.dump();
    // The first primitive replaces both ends, as every real coordinate lies between -1e9 and 1e9.
    // A mesh without primitives would keep a size of -2e9 and fail any size check.
    Extent e{{1e9, 1e9, 1e9}, {-1e9, -1e9, -1e9}};
    for (const Json& p : j["meshes"][n["mesh"].get<size_t>()]["primitives"]) {
      // glTF requires min and max on a POSITION accessor, so the extents come from the JSON alone
      // and the binary chunk is never read.
      const Json& a = j["accessors"][p["attributes"]["POSITION"].get<size_t>()];
      for (int i = 0; i < 3; ++i) {
        e.min[i] = std::min(e.min[i], a["min"][i].get<double>());
        e.max[i] = std::max(e.max[i], a["max"][i].get<double>());
      }
    }
    // Nodes of the same name overwrite one another and the last one stays. Counting map entries
    // therefore counts distinct names, not nodes.
    out[n.value("name", "")] = e;
  }
  return out;
}

// Leads 1 to 4 go left and 5 to 8 right, with their numbers sent as strings, since a pad may also
// be called "EP". Tests alter the returned object to make their variants.
Json soicRequest(const std::string& leadShape) {
  Json leads = Json::array();
  for (int i = 1; i <= 8; ++i) {
    leads.push_back({{"number", std::to_string(i)}, {"name", "P" + std::to_string(i)}, {"function", nullptr},
                     {"side", i <= 4 ? "left" : "right"}});
  }
  // The height counts from the board, not from the body's underside: with a standoff of 0.1 the
  // body is expected from 0.1 to 1.75 mm, so it is 1.65 mm thick.
  return Json{{"body_width_mm", 3.9},  {"body_depth_mm", 4.9}, {"body_height_mm", 1.75},
              {"standoff_height_mm", 0.1}, {"lead_shape", leadShape}, {"pin1_dimple", true},
              {"lead_annotations", leads}, {"document_metadata", {{"mpn", "TEST-SOIC8"}}}};
}

// Only the JSON chunk is kept, as names and extents are all the callers look at. A wrong status is
// recorded without stopping the test, with the first 200 bytes of the reply as the reason.
Json convertToGlbJson(const std::string& step) {
  auto glb = service->post("/convert", step);
  EXPECT_EQ(glb.status, 200) << glb.body.substr(0, 200);
  return meshcast_test::glbJsonChunk(glb.body);
}

TEST_F(GeneratorsTest, SoicLikeChipArrivesWithNamedBodyLeadsAndPin1InMetres) {
  ASSERT_TRUE(service->started());
  auto step = service->post("/create-chip", pf::compactJson(soicRequest("gull_wing")), "application/json");
  ASSERT_EQ(step.status, 200) << step.body;
  ASSERT_TRUE(pf::startsWith(step.body, "ISO-10303-21;"));
  auto nodes = nodeExtents(convertToGlbJson(step.body));

  int leads = 0;
  for (auto& [name, e] : nodes) leads += pf::startsWith(name, "pinforge_lead_");
  EXPECT_EQ(leads, 8);
  ASSERT_TRUE(nodes.count("pinforge_body"));
  ASSERT_TRUE(nodes.count("pinforge_pin1"));
  const Extent& body = nodes["pinforge_body"];
  EXPECT_NEAR(body.size(0), 0.0039, 1e-6);
  EXPECT_NEAR(body.size(1), 0.0049, 1e-6);
  EXPECT_NEAR(body.min[2], 0.0001, 1e-6);  // standoff
  EXPECT_NEAR(body.max[2], 0.00175, 1e-6);

  // Gull-wing feet reach the usual 6.0 mm span and sit on the board.
  const Extent& l1 = nodes["pinforge_lead_1"];
  const Extent& l8 = nodes["pinforge_lead_8"];
  // Measured from the outer tip of one foot to the outer tip of the other: the 3.9 mm body plus
  // 2.1 mm of lead, shared by the two sides, makes 6.0 mm.
  EXPECT_NEAR(l8.max[0] - l1.min[0], 0.006, 1e-6);
  EXPECT_NEAR(l1.min[2], 0.0, 1e-7);
  // Pin 1 heads the left row; pin 8 faces it on the right; 1.27 mm pitch.
  EXPECT_LT(l1.max[0], 0);
  EXPECT_GT(l8.min[0], 0);
  EXPECT_NEAR(l1.min[1], l8.min[1], 1e-7);
  // The difference of the two leads' centres is signed, so it checks direction as well as pitch.
  // Lead 2 must lie towards -Y from lead 1; numbering the row upwards would give -0.00127.
  EXPECT_NEAR((l1.min[1] + l1.max[1]) / 2 - (nodes["pinforge_lead_2"].min[1] + nodes["pinforge_lead_2"].max[1]) / 2,
              0.00127, 1e-6);
  // The pin-1 mark is in the same corner as pin 1.
  EXPECT_LT(nodes["pinforge_pin1"].max[0], 0);
  EXPECT_GT(nodes["pinforge_pin1"].min[1], 0);
}

TEST_F(GeneratorsTest, EachLeadFamilyBuildsOneSolidPerLead) {
  const struct {
    // "gullwing" here and "gull_wing" in the SOIC test must both be accepted.
    const char* leadShape;
    double minZmm;  // lowest point: board top, or below it for through-hole pins
  } cases[] = {{"gullwing", 0.0}, {"j_lead", 0.0}, {"flat_no_lead", 0.0}, {"through_hole", -3.3}, {"ball", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leadShape);
    auto step = service->post("/create-chip", pf::compactJson(soicRequest(c.leadShape)), "application/json");
    // A failed ASSERT leaves the whole test, not just this round, so the later shapes go
    // unchecked; the trace names the shape that stopped it.
    ASSERT_EQ(step.status, 200) << step.body;
    auto meta = service->post("/step-meta", step.body);
    ASSERT_EQ(meta.status, 200);
    Json m = *pf::parseJson(meta.body);
    ASSERT_EQ(m["products"].size(), 1u);
    EXPECT_EQ(m["products"][0]["name"], "pinforge_chip");
    int leads = 0;
    for (const Json& p : m["products"][0]["children"]) {
      if (!pf::startsWith(p["name"].get<std::string>(), "pinforge_lead_")) continue;
      ++leads;
      // Counting names alone would miss a lead left in several unjoined pieces, so the solids
      // under each lead are counted too.
      EXPECT_EQ(p["solid_count"], 1) << p.dump();
    }
    EXPECT_EQ(leads, 8);
    // /step-meta reports millimetres, whereas the GLB extents are in metres; the tolerance here is
    // one micrometre.
    EXPECT_NEAR(m["bbox_mm"]["min"][2].get<double>(), c.minZmm, 1e-3);
  }
}

TEST_F(GeneratorsTest, ExposedPadListedAmongThePadsBecomesPinforgeEp) {
  Json req = soicRequest("flat_no_lead");
  // The ninth entry has a side like any lead, yet it must neither join the left row nor be named
  // as a lead.
  req["lead_annotations"].push_back({{"number", "EP"}, {"name", "GND"}, {"function", "thermal"}, {"side", "left"}});
  auto step = service->post("/create-chip", pf::compactJson(req), "application/json");
  ASSERT_EQ(step.status, 200) << step.body;
  auto nodes = nodeExtents(convertToGlbJson(step.body));
  ASSERT_TRUE(nodes.count("pinforge_ep"));
  EXPECT_FALSE(nodes.count("pinforge_lead_EP"));
  EXPECT_NEAR(nodes["pinforge_ep"].min[2], 0.0, 1e-7);
}

TEST_F(GeneratorsTest, FootprintPadsAreCopperWithTheirTopAtZeroWherePlaced) {
  // "at" holds x and y in millimetres and, optionally, a rotation in degrees. Pads 3 and 4 leave
  // the angle out, which has to be accepted.
  Json pads = Json::array({
      {{"number", "1"}, {"at", {-2.475, -1.905, 0}}, {"size", {1.95, 0.6}}, {"shape", "roundrect"}, {"corner_radius", 0.15}},
      {{"number", "2"}, {"at", {2.475, 1.905, 90}}, {"size", {1.95, 0.6}}, {"shape", "rect"}},
      {{"number", "3"}, {"at", {0, 0}}, {"size", {1.0, 1.0}}, {"shape", "circle"}},
      {{"number", "4"}, {"at", {0, 2}}, {"size", {1.5, 0.6}}, {"shape", "oval"}},
  });
  Json req{{"board_thickness_mm", 1.6}, {"copper_thickness_mm", 0.035}, {"document_metadata", {{"mpn", "T"}}}, {"pads", pads}};
  auto step = service->post("/create-footprint", pf::compactJson(req), "application/json");
  ASSERT_EQ(step.status, 200) << step.body;
  auto nodes = nodeExtents(convertToGlbJson(step.body));
  for (int i = 1; i <= 4; ++i) {
    std::string name = "pinforge_fp_pad_" + std::to_string(i);
    ASSERT_TRUE(nodes.count(name)) << name;
    EXPECT_NEAR(nodes[name].max[2], 0.0, 1e-8) << name;
    // The copper hangs below zero by its own thickness: 0.035 mm is 0.000035 m.
    EXPECT_NEAR(nodes[name].min[2], -0.000035, 1e-8) << name;
  }
  const Extent& p1 = nodes["pinforge_fp_pad_1"];
  EXPECT_NEAR((p1.min[0] + p1.max[0]) / 2, -0.002475, 1e-7);
  EXPECT_NEAR((p1.min[1] + p1.max[1]) / 2, -0.001905, 1e-7);
  EXPECT_NEAR(p1.size(0), 0.00195, 1e-7);
  // A quarter turn swaps the pad's sides.
  EXPECT_NEAR(nodes["pinforge_fp_pad_2"].size(0), 0.0006, 1e-7);
  EXPECT_NEAR(nodes["pinforge_fp_pad_2"].size(1), 0.00195, 1e-7);
  // The tolerance is wider than for the rectangular pads because a meshed circle is a polygon,
  // whose extent can fall slightly short of the true diameter.
  EXPECT_NEAR(nodes["pinforge_fp_pad_3"].size(0), 0.001, 1e-6);
}

TEST_F(GeneratorsTest, RequestsWithoutUsableGeometryAreRefused) {
  Json noBody = soicRequest("gullwing");
  noBody.erase("body_height_mm");
  Json standoffTooHigh = soicRequest("gullwing");
  // A standoff of 2.0 mm under a total height of 1.75 mm would leave a body -0.25 mm thick.
  standoffTooHigh["standoff_height_mm"] = 2.0;
  // In turn: text that is no JSON, a missing dimension, an impossible one, pads given as null, and
  // a pad with a size but no "at".
  const struct {
    const char* route;
    std::string body;
  } cases[] = {
      {"/create-chip", "not json"},
      {"/create-chip", pf::compactJson(noBody)},
      {"/create-chip", pf::compactJson(standoffTooHigh)},
      {"/create-footprint", R"({"pads":null})"},
      {"/create-footprint", R"({"pads":[{"number":"1","size":[1,1]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = service->post(c.route, c.body, "application/json");
    EXPECT_EQ(r.status, 400);
    // Dropping the leading slash turns the route into the message's prefix, so "/create-chip" must
    // answer with "create-chip: " and the reason.
    EXPECT_TRUE(pf::startsWith(r.body, std::string(c.route).substr(1) + ": ")) << r.body;
  }
  // All the refused requests went to this same process, which must still answer after them.
  EXPECT_TRUE(service->healthy());
}

}  // namespace
