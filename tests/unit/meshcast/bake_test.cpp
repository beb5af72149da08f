// POST /bake against the real service; the baked STEP is read back with
// OpenCASCADE to see where the shape went and what the file records.
#include <gtest/gtest.h>

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <STEPControl_Reader.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <filesystem>
#include <memory>

#include "common/digest.h"
#include "common/files.h"
#include "meshcast/bake.h"
#include "meshcast/step_document.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;
using pf::Json;

namespace {

// Posts STEP files with a bake_meta object to /bake, then opens the returned STEP to measure the
// shape's box and to read the names, colours and JSON stored in it. The BakeTest cases share one
// service process, held in this pointer from before the first of them until after the last.
// Replies pass through a temporary file because the STEP readers take a path. The Base64 test
// calls the decoder directly and needs no service.
std::unique_ptr<ServiceProcess> service;

// The suite hooks run once for all tests of the class, not once per test. The explicit reset()
// stops the service at the end of the suite rather than during static destruction.
class BakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
  static void TearDownTestSuite() { service.reset(); }
};

std::string soicB64() { return pf::base64Encode(meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step")); }

// The process id keeps parallel test programs apart, but within one program the name is the same
// each time, so a caller must be done with the file before the next call. A failed write is
// recorded and the path is still returned.
std::string tempStep(const std::string& bytes) {
  auto p = std::filesystem::temp_directory_path() / ("baked-" + std::to_string(getpid()) + ".step");
  EXPECT_TRUE(pf::writeFileAtomic(p, bytes));
  return p.string();
}

TEST_F(BakeTest, ScaleThenRotationThenTranslationMoveTheShape) {
  ASSERT_TRUE(service->started());
  // The SOIC-8 spans x ±3, y ±2.45, z 0..1.75 mm.
  const struct {
    // The first two cases write the same quarter turn in two forms and so share one expected box.
    Json rotation;
    double min[3], max[3];  // expected box in mm after scale 0.001 and translation (1, 2, 3)
  } cases[] = {
      {Json{{"z_deg", 90}}, {1 - 0.00245, 2 - 0.003, 3}, {1 + 0.00245, 2 + 0.003, 3.00175}},
      {Json{{"axis", {0, 0, 1}}, {"angle_deg", 90}}, {1 - 0.00245, 2 - 0.003, 3}, {1 + 0.00245, 2 + 0.003, 3.00175}},
      // Right-handed about +X: +Z turns to -Y, so the height now hangs below y = 2.
      {Json{{"x_deg", 90}}, {1 - 0.003, 2 - 0.00175, 3 - 0.00245}, {1 + 0.003, 2, 3 + 0.00245}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation.dump());
    Json meta{{"applied_scale", 0.001}, {"applied_rotation", c.rotation}, {"applied_translation_mm", {1, 2, 3}},
              {"role_tags", Json::array()}, {"pin1_marker", nullptr}, {"decorative_product_names", Json::array()}};
    auto r = service->post("/bake", pf::compactJson(Json{{"bake_meta", meta}, {"step_b64", soicB64()}}), "application/json");
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    std::string path = tempStep(r.body);
    auto step = pf::meshcast::readStepFile(path);
    // Removed before the assertion so that a failed read leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(step) << step.message();
    TDF_LabelSequence roots;
    XCAFDoc_DocumentTool::ShapeTool(step->doc->Main())->GetFreeShapes(roots);
    ASSERT_EQ(roots.Length(), 1);
    Bnd_Box box;
    // The two false arguments ignore any triangulation and the shape tolerances, giving a box from
    // the exact geometry. The scaled part is only about 0.005 mm wide and the check allows 2e-6
    // mm, so an enlarged box would fail.
    BRepBndLib::AddOptimal(XCAFDoc_ShapeTool::GetShape(roots.Value(1)), box, false, false);
    double lo[3], hi[3];
    box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    for (int i = 0; i < 3; ++i) {
      // The box is in the document's own unit; unitMm turns it into millimetres.
      EXPECT_NEAR(lo[i] * step->unitMm, c.min[i], 2e-6) << "min axis " << i;
      EXPECT_NEAR(hi[i] * step->unitMm, c.max[i], 2e-6) << "max axis " << i;
    }
    pf::meshcast::closeXcafDocument(step->doc);
  }
}

TEST_F(BakeTest, NamesColoursAndSignoffAnnotationsSurviveInTheStep) {
  Json pin1{{"corner", "top-left"}, {"x_mm", -1.1}, {"y_mm", 1.6}};
  // The transform is an identity, so this test is about the recorded data alone. The apostrophe in
  // the name matters because STEP delimits strings with apostrophes, and it must come back
  // unchanged.
  Json meta{{"applied_scale", 1.0},
            {"applied_rotation", Json::object()},
            {"applied_translation_mm", {0.0, 0.0, 0.0}},
            {"role_tags", Json::array()},
            {"pin1_marker", pin1},
            {"decorative_product_names", {"logo_it's"}},
            {"signoff_metadata", {{"pinforge_version", "0.1.0"}, {"signed_at", "2026-05-06T14:03:09Z"}, {"spec", nullptr}}}};
  auto r = service->post("/bake", pf::compactJson(Json{{"bake_meta", meta}, {"step_b64", soicB64()}}), "application/json");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  std::string path = tempStep(r.body);

  auto step = pf::meshcast::readStepFile(path);
  ASSERT_TRUE(step);
  TDF_LabelSequence roots, colors;
  XCAFDoc_DocumentTool::ShapeTool(step->doc->Main())->GetFreeShapes(roots);
  ASSERT_EQ(roots.Length(), 1);
  Handle(TDataStd_Name) name;
  ASSERT_TRUE(roots.Value(1).FindAttribute(TDataStd_Name::GetID(), name));
  // This is the product name stored in the fixture, which differs from the fixture's file name.
  EXPECT_EQ(TCollection_AsciiString(name->Get()), "SOIC_8_39x49mm_P127mm");
  XCAFDoc_DocumentTool::ColorTool(step->doc->Main())->GetColors(colors);
  EXPECT_GE(colors.Length(), 3) << "body, lead and pin-1 mark colours";
  pf::meshcast::closeXcafDocument(step->doc);

  // A second, plain reader gives access to the raw STEP entities. Nothing is transferred to
  // shapes, and the file is needed until ReadFile has returned.
  STEPControl_Reader reader;
  ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
  std::filesystem::remove(path);
  Handle(StepData_StepModel) model = reader.StepModel();
  std::string description;
  // Model entities are numbered from 1. DownCast gives a null handle for any other entity type,
  // and if several products carry a description the last one wins.
  for (int i = 1; i <= model->NbEntities(); ++i) {
    auto product = Handle(StepBasic_Product)::DownCast(model->Value(i));
    if (!product.IsNull() && !product->Description().IsNull()) description = product->Description()->ToCString();
  }
  auto recorded = pf::parseJson(description);
  ASSERT_TRUE(recorded) << description;
  EXPECT_EQ((*recorded)["pin1_marker"], pin1);
  EXPECT_EQ((*recorded)["decorative_product_names"], Json({"logo_it's"}));
  EXPECT_EQ((*recorded)["signoff_metadata"]["signed_at"], "2026-05-06T14:03:09Z");

  APIHeaderSection_MakeHeader header(model);
  ASSERT_GE(header.NbDescription(), 2);
  std::string line = header.DescriptionValue(2)->ToCString();
  ASSERT_TRUE(pf::startsWith(line, "pinforge_bake_meta="));
  // 19 is the length of "pinforge_bake_meta=". The header line and the product description must
  // hold equal JSON.
  EXPECT_EQ(*pf::parseJson(line.substr(19)), *recorded);
}

TEST_F(BakeTest, MalformedRequestsAreRefusedWithoutHarm) {
  auto with = [](Json meta, std::string b64) { return pf::compactJson(Json{{"bake_meta", meta}, {"step_b64", b64}}); };
  // The first six bodies are wrong as requests and get 400. The last is well formed and its base64
  // decodes, but to "hello", so it gets 422. The cases with a bad bake_meta carry a good STEP,
  // leaving the metadata as the only cause.
  const struct {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"not JSON", "{", 400},
      {"no step_b64", R"({"bake_meta":{}})", 400},
      {"broken base64", with(Json::object(), "@@@="), 400},
      {"unknown rotation form", with({{"applied_rotation", {{"yaw", 90}}}}, soicB64()), 400},
      {"zero scale", with({{"applied_scale", 0}}, soicB64()), 400},
      {"short translation", with({{"applied_translation_mm", {1, 2}}}, soicB64()), 400},
      {"not a STEP", with(Json::object(), pf::base64Encode("hello")), 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = service->post("/bake", c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_FALSE(r.body.empty());
  }
  // Asked after all the refusals, so it covers the same process that handled them.
  EXPECT_TRUE(service->healthy());
}

// Accepts only whole groups of four with padding at the very end: "TWE=" yields the two bytes
// "Ma", while "TQ=" is one character short. Line breaks, the URL alphabet's "-" and data after
// padding are refused.
TEST(Base64, StrictDecoding) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {{"", ""},          {"TWE=", "Ma"},     {"TWFu", "Man"}, {"TQ==", "M"},
               {"TQ=", nullptr},  {"T===", nullptr},  {"TQ==TWFu", nullptr}, {"TW\nFu", nullptr},
               {"TW-u", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto d = pf::meshcast::base64Decode(c.in);
    if (c.out) {
      ASSERT_TRUE(d);
      EXPECT_EQ(*d, c.out);
    } else {
      EXPECT_FALSE(d);
    }
  }
}

}  // namespace
