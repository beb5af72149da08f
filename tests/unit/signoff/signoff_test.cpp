#include <gtest/gtest.h>

#include <filesystem>

#include "common/digest.h"
#include "common/files.h"
#include "common/json.h"
#include "pipeline/bake_client.h"
#include "pipeline/signoff.h"
#include "route_requests.h"
#include "scripted_service.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using pftest::Scripted;
using pftest::ScriptedService;
using pftest::SeenRequest;

Json jsonOf(const std::string& text) { return parseJson(text).value_or(Json("<not json>")); }

bool isTimestamp(const std::string& s) {
  if (s.size() != 20) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char want = "dddd-dd-ddTdd:dd:ddZ"[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != want) return false;
  }
  return true;
}

// A chip library directory with one STEP file, a scripted service and a
// server state started as view-library would start it.
struct SignoffFixture : ::testing::Test {
  ScriptedService service;
  pftest::ScopedEnv env;
  pftest::TempDir lib;
  std::shared_ptr<server::ServerState> state;
  const std::string step = "ISO-10303-21;\nHEADER;ENDSEC;DATA;ENDSEC;END-ISO-10303-21;\n";

  void SetUp() override {
    env.set("MESHCAST_SERVICE_API", service.base() + "/");
    state = server::makeServerState(std::nullopt, std::string("ABC.step"), std::string("part-harvester"), 8871);
    state->library_dir.set(lib.path());
  }
  void writeStep(const std::string& name) { ASSERT_TRUE(writeFileAtomic(lib / name, step).ok()); }
  std::vector<SeenRequest> bakes() const {
    std::vector<SeenRequest> out;
    for (auto& r : service.seen())
      if (r.path == "/bake") out.push_back(r);
    return out;
  }
};

TEST(UtcTimestamp, FormatsUtcSecondsAndClampsBeforeEpoch) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-86400, "1970-01-01T00:00:00Z"},
      {1778076189, "2026-05-06T14:03:09Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(utcTimestampAt(seconds), text) << seconds;
  EXPECT_TRUE(isTimestamp(utcTimestamp()));
}

TEST(BakeMeta, RenamesMembersAndFillsDefaults) {
  // What the page posts: only decorative names among the bake's inputs.
  Json page = {{"mpn", "ABC"}, {"decorative_product_names", {"logo"}}, {"measurements", {{"ok", true}}}};
  EXPECT_EQ(bakeMetaFrom(page, "2026-05-06T14:03:09Z"),
            jsonOf(R"({"applied_rotation":{},"applied_scale":1.0,"applied_translation_mm":[0.0,0.0,0.0],
                       "decorative_product_names":["logo"],"pin1_marker":null,"role_tags":[],
                       "signoff_metadata":{"pinforge_version":"0.1.0","signed_at":"2026-05-06T14:03:09Z","spec":null}})"));

  Json full = {{"applied_unit_scale", 0.001},
               {"applied_translation_mm", {1, 2, 3}},
               {"applied_rotation", {{"x_deg", 90}}},
               {"role_tags", {{{"name", "body"}, {"role", "body"}}}},
               {"pin1_chip", {{"corner", "nw"}}},
               {"spec", {{"pin_count", 8}}}};
  Json meta = bakeMetaFrom(full, "T");
  EXPECT_EQ(meta["applied_scale"], 0.001);
  EXPECT_EQ(meta["applied_translation_mm"], Json({1, 2, 3}));
  EXPECT_EQ(meta["applied_rotation"], full["applied_rotation"]);
  EXPECT_EQ(meta["role_tags"], full["role_tags"]);
  EXPECT_EQ(meta["pin1_marker"], full["pin1_chip"]);
  EXPECT_EQ(meta["signoff_metadata"]["spec"], full["spec"]);
  EXPECT_FALSE(meta.contains("applied_unit_scale"));
  EXPECT_FALSE(meta.contains("pin1_chip"));
}

TEST_F(SignoffFixture, WritesSidecarWithServerMembersAndBakesTheChipStep) {
  writeStep("ABC.step");
  service.on("/bake", [](const SeenRequest&) { return Scripted{200, "BAKED-STEP"}; });
  Json posted = {{"mpn", "page-mpn"},   {"signed_at", "2020-01-01T00:00:00.000Z"}, {"forced", true},
                 {"source", "x.step"}, {"applied_unit_scale", 0.001},            {"pin1_chip", {{"corner", "sw"}}},
                 {"pinforge_version", "9"}};
  server::Response r = server::handleRequest(*state, post("/api/signoff", compactJson(posted)));
  ASSERT_EQ(r.status, 200) << r.body;

  const std::string sidecarPath = lib / "ABC.pinforge.json", bakedPath = lib / "ABC.pinforge.step";
  EXPECT_EQ(jsonOf(r.body), (Json{{"bake_status", "baked to " + bakedPath},
                                  {"ok", true},
                                  {"sidecar_path", sidecarPath},
                                  {"step_baked", true},
                                  {"step_path", bakedPath}}));
  EXPECT_EQ(readFile(bakedPath).value(), "BAKED-STEP");

  std::string text = readFile(sidecarPath).value();
  Json sidecar = jsonOf(text);
  EXPECT_EQ(text, prettyJson(sidecar));  // two-space, sorted keys, no trailing newline
  EXPECT_EQ(sidecar["mpn"], "ABC");
  EXPECT_EQ(sidecar["source"], "ABC.step");
  EXPECT_EQ(sidecar["pinforge_version"], "0.1.0");
  EXPECT_TRUE(isTimestamp(sidecar["signed_at"].get<std::string>()));
  EXPECT_EQ(sidecar["forced"], true);
  EXPECT_EQ(sidecar["pin1_chip"], posted["pin1_chip"]);

  auto seen = bakes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/json");
  Json request = jsonOf(seen[0].body);
  EXPECT_EQ(request["step_b64"], base64Encode(step));
  EXPECT_EQ(request["bake_meta"]["applied_scale"], 0.001);
  EXPECT_EQ(request["bake_meta"]["pin1_marker"], posted["pin1_chip"]);
  EXPECT_EQ(seen[0].body, compactJson(request));

  EXPECT_EQ(jsonOf(server::handleRequest(*state, get("/api/signoff")).body),
            (Json{{"bake_status", "baked to " + bakedPath},
                  {"sidecar_path", sidecarPath},
                  {"signed", true},
                  {"step_baked", true},
                  {"step_path", bakedPath}}));
}

TEST_F(SignoffFixture, UppercaseStepExtensionIsTheBakeInput) {
  writeStep("ABC.STEP");
  service.answer("/bake", 200, "BAKED");
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r.body)["step_baked"], true);
  EXPECT_EQ(readFile(lib / "ABC.pinforge.step").value(), "BAKED");
  ASSERT_EQ(bakes().size(), 1u);
  EXPECT_EQ(jsonOf(bakes()[0].body)["step_b64"], base64Encode(step));
}

TEST_F(SignoffFixture, BodiesThatAreNotBoundedObjectsAreRefusedAndWriteNothing) {
  const std::string deepArray = std::string(10000, '[') + std::string(10000, ']');
  std::string deepObject = "1";
  for (int i = 0; i < 40; ++i) deepObject = "{\"a\":" + deepObject + "}";
  const std::pair<std::string, const char*> cases[] = {
      {"not json", "sign-off body must be a JSON object"},
      {"", "sign-off body must be a JSON object"},
      {"{\"a\":", "sign-off body must be a JSON object"},
      {"[1,2]", "sign-off body must be a JSON object"},
      {"\"x\"", "sign-off body must be a JSON object"},
      {deepArray, "JSON nested deeper than 512 levels"},
      {deepObject, "sign-off body nested deeper than 32 levels"},
  };
  for (const auto& [body, message] : cases) {
    server::Response r = server::handleRequest(*state, post("/api/signoff", body));
    EXPECT_EQ(r.status, 400) << body.substr(0, 40);
    EXPECT_EQ(r.body, err(message)) << body.substr(0, 40);
  }
  EXPECT_FALSE(fs::exists(lib / "ABC.pinforge.json"));
  EXPECT_TRUE(bakes().empty());
}

// A NUL in the chip's name would end the sidecar's path at "ABC.step".
TEST_F(SignoffFixture, NamesThatWouldLandOnTheChipsOwnFilesAreRefused) {
  writeStep("ABC.step");
  for (std::string source : {std::string("ABC.step\0.step", 14), std::string("info.json\0.step", 15)}) {
    state->source.set(source);
    server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, err("refusing to sign off a chip name with control characters"));
  }
  EXPECT_EQ(readFile(lib / "ABC.step").value(), step);
  const std::pair<const char*, bool> names[] = {
      {"/lib/ABC.step", true},          {"/lib/info.json", true},        {"/lib/ABC.kicad_mod", true},
      {"/lib/ABC.PcbLib", true},        {"/lib/ABC.lbr", true},          {"/lib/ABC.pinforge.json", false},
      {"/lib/ABC.pinforge.step", false}, {"/lib/notes.txt", false}};
  for (const auto& [path, isSource] : names) EXPECT_EQ(isChipSourceFile(path), isSource) << path;
}

TEST_F(SignoffFixture, WithoutLibraryDirectoryTheSidecarGoesToTmpdirAndNothingIsBaked) {
  pftest::TempDir tmp;
  env.set("TMPDIR", tmp.path());
  state->library_dir.set(std::nullopt);
  state->source.set(std::string("board.stp"));
  server::Response r = server::handleRequest(*state, post("/api/signoff", R"({"a":1})"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r.body), (Json{{"bake_status", ""},
                                  {"ok", true},
                                  {"sidecar_path", tmp / "board.pinforge.json"},
                                  {"step_baked", false},
                                  {"step_path", nullptr}}));
  EXPECT_EQ(jsonOf(readFile(tmp / "board.pinforge.json").value())["mpn"], "board");
  EXPECT_TRUE(service.seen().empty());
}

TEST_F(SignoffFixture, BakeFailuresStillSignOff) {
  writeStep("ABC.step");
  const std::string url = service.base() + "/bake";
  struct Case {
    int status;
    std::string body;
    bool blockOutput;  // a directory where the baked STEP should go
    std::string bake_status;
  };
  const Case cases[] = {
      {404, "", false, "service-meshcast /bake not deployed yet (404) — JSON sidecar still written"},
      {500, "boom", false,
       "bake error: POST " + url + ": HTTP status server error (500 Internal Server Error) for url (" + url +
           ") — JSON sidecar still written"},
      {202, "queued", false, "bake error: /bake non-200: queued — JSON sidecar still written"},
      {200, "BAKED", true, "bake produced bytes but write failed: "},
  };
  for (const auto& c : cases) {
    service.answer("/bake", c.status, c.body);
    if (c.blockOutput) fs::create_directory(lib / "ABC.pinforge.step");
    server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = jsonOf(r.body);
    EXPECT_EQ(reply["bake_status"].get<std::string>().rfind(c.bake_status, 0), 0u) << reply["bake_status"];
    EXPECT_EQ(reply["step_baked"], false);
    EXPECT_EQ(reply["step_path"], nullptr);
    EXPECT_TRUE(readFile(lib / "ABC.pinforge.json").ok());
    EXPECT_EQ(jsonOf(server::handleRequest(*state, get("/api/signoff")).body)["bake_status"], reply["bake_status"]);
  }
}

TEST_F(SignoffFixture, UnreachableServiceIsABakeErrorNotAFailure) {
  writeStep("ABC.step");
  env.set("MESHCAST_SERVICE_API", "http://127.0.0.1:1");
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  std::string status = jsonOf(r.body)["bake_status"];
  EXPECT_EQ(status.rfind("bake error: POST http://127.0.0.1:1/bake: error sending request for url", 0), 0u) << status;
}

TEST_F(SignoffFixture, UnwritableSidecarIs500AndKeepsTheEarlierRecord) {
  fs::create_directory(lib / "ABC.pinforge.json");
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(jsonOf(r.body)["error"].get<std::string>().rfind("write sidecar: ", 0), 0u) << r.body;
  EXPECT_EQ(jsonOf(server::handleRequest(*state, get("/api/signoff")).body), (Json{{"signed", false}}));
}

TEST_F(SignoffFixture, ClientNamesCannotMoveTheSidecarOutOfItsDirectory) {
  state->source.set(std::string("../../escape.step"));
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r.body)["sidecar_path"], lib / "escape.pinforge.json");
  EXPECT_TRUE(fs::exists(lib / "escape.pinforge.json"));
}

TEST(BakeClient, RefusesAnAnswerLargerThanTheLimit) {
  ScriptedService service;
  pftest::ScopedEnv env;
  env.set("MESHCAST_SERVICE_API", service.base());
  service.answer("/bake", 200, std::string(64, 'x'));
  auto fits = bakeStep("S", Json::object(), 64);
  ASSERT_TRUE(fits.ok()) << fits.message();
  EXPECT_EQ(fits->value(), std::string(64, 'x'));
  auto over = bakeStep("S", Json::object(), 63);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "read body: the answer is larger than 63 bytes");
}

}  // namespace
}  // namespace pf
