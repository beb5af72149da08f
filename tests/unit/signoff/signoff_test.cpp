/*
 * Exercises sign-off from the HTTP route down to the files on disk. A request goes through the
 * router to a server state that names the chip, its directory and the model on screen; the STEP is
 * sent to a scripted bake service, and the tests then look at the reply, the JSON sidecar, the
 * baked STEP and what the service received. The fixture's state is shared by the steps of a test,
 * so the chip and the model must be set before the sign-off is posted. A failed bake still gives a
 * 200 with the reason in bake_status, while a sidecar that cannot be written fails the whole
 * sign-off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/digest.h"
#include "common/files.h"
#include "common/json.h"
#include "footprint/chip_library.h"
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

// Text that does not parse becomes a JSON string, which compares unequal to any expected object
// and so fails the test at the comparison.
Json jsonOf(const std::string& text) { return parseJson(text).value_or(Json("<not json>")); }

// Checks the shape alone, not the ranges: 20 characters with digits where the pattern has a d, so
// "9999-99-99T99:99:99Z" would pass too.
bool isTimestamp(const std::string& s) {
  if (s.size() != 20) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char want = "dddd-dd-ddTdd:dd:ddZ"[i];
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold.
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != want) return false;
  }
  return true;
}

// A chip library directory with one STEP file, a scripted service and a
// server state started as view-library would start it.
struct SignoffFixture : ::testing::Test {
  // Declared first and so destroyed last: the fixture's reference to the server state is released
  // while the service is still running.
  ScriptedService service;
  pftest::ScopedEnv env;
  pftest::TempDir lib;
  std::shared_ptr<server::ServerState> state;
  const std::string step = "ISO-10303-21;\nHEADER;ENDSEC;DATA;ENDSEC;END-ISO-10303-21;\n";

  void SetUp() override {
    // The trailing slash must not end up doubled in the request URL, because handlers are matched
    // by exact path and BakeFailuresStillSignOff expects an address with a single slash before
    // "bake".
    env.set("MESHCAST_SERVICE_API", service.base() + "/");
    state = server::makeServerState({.source = std::string("ABC.step"), .source_type = std::string("part-harvester")},
                                    {.dir = lib.path(), .mpn = "ABC"}, 8871);
  }
  // The chip's STEP, recorded as view-library records the model it found.
  void writeStep(const std::string& name) {
    // A failed ASSERT returns from this helper and not from the test, so the path would then stay
    // unrecorded while the test carries on.
    ASSERT_TRUE(writeFileAtomic(lib / name, step).ok());
    setStep(lib / name);
  }
  // The model on screen and the chip's own STEP, as view-library leaves them.
  void setStep(std::optional<std::string> path) {
    state->model.with([&](server::Model& m) { m.step_path = path; });
    state->chip.record.with([&](server::Chip& c) { c.step_path = path; });
  }
  // A dir of nullopt stands for a session without a library directory. Arguments are moved inside
  // the callback, so they are spent after the call.
  void setChip(std::optional<std::string> dir, std::string mpn) {
    state->chip.record.with([&](server::Chip& c) {
      c.dir = std::move(dir);
      c.mpn = std::move(mpn);
    });
  }
  // Filters by path, since the service also records the /convert calls that uploads cause.
  std::vector<SeenRequest> bakes() const {
    std::vector<SeenRequest> out;
    for (auto& r : service.seen())
      if (r.path == "/bake") out.push_back(r);
    return out;
  }
};

TEST(UtcTimestamp, FormatsUtcSecondsAndClampsBeforeEpoch) {
  // One day before the epoch gives the same text as 0 instead of a date in 1969. The last row is
  // the final second of a leap day, one second before 1 March 2024.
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
  // The page's mpn and measurements are not passed on. Absent members get neutral values: a scale
  // of 1.0, a zero translation, an empty rotation, no role tags and a null marker.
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
  // Two members are renamed, applied_unit_scale to applied_scale and pin1_chip to pin1_marker, and
  // spec moves under signoff_metadata. The old names must not appear beside the new ones, as
  // checked below.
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
  // The body tries to set members that belong to the server. The checks below show mpn, source,
  // signed_at and pinforge_version replaced, the four result members dropped, and forced,
  // pin1_chip and source_type present in the sidecar.
  Json posted = {{"mpn", "page-mpn"},   {"signed_at", "2020-01-01T00:00:00.000Z"}, {"forced", true},
                 {"source", "x.step"}, {"applied_unit_scale", 0.001},            {"pin1_chip", {{"corner", "sw"}}},
                 {"pinforge_version", "9"}, {"sidecar_path", "/etc/passwd"},      {"step_path", "/etc/shadow"},
                 {"step_baked", true},  {"bake_status", "baked to nowhere"}};
  server::Response r = server::handleRequest(*state, post("/api/signoff", compactJson(posted)));
  ASSERT_EQ(r.status, 200) << r.body;

  const std::string sidecarPath = lib / "ABC.pinforge.json", bakedPath = lib / "ABC.pinforge.step";
  // Comparing the whole object also catches a member too many, which separate lookups would miss.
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
  EXPECT_EQ(sidecar["source_type"], "part-harvester");
  // Where the files went is the server's to say, never the body's.
  for (const char* key : {"sidecar_path", "step_path", "step_baked", "bake_status"}) EXPECT_FALSE(sidecar.contains(key)) << key;

  auto seen = bakes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/json");
  Json request = jsonOf(seen[0].body);
  // The service gets the chip's own bytes in base64, not the path that the body named.
  EXPECT_EQ(request["step_b64"], base64Encode(step));
  EXPECT_EQ(request["bake_meta"]["applied_scale"], 0.001);
  EXPECT_EQ(request["bake_meta"]["pin1_marker"], posted["pin1_chip"]);
  // Parsing the body and printing it compactly gives the same text, so it was sent in the compact
  // form.
  EXPECT_EQ(seen[0].body, compactJson(request));

  // The later GET repeats the outcome of the POST, with signed in place of ok.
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
  // The output name keeps a lower-case .step whatever the case of the input's extension.
  EXPECT_EQ(readFile(lib / "ABC.pinforge.step").value(), "BAKED");
  ASSERT_EQ(bakes().size(), 1u);
  EXPECT_EQ(jsonOf(bakes()[0].body)["step_b64"], base64Encode(step));
}

TEST_F(SignoffFixture, BodiesThatAreNotBoundedObjectsAreRefusedAndWriteNothing) {
  // The two deep bodies hit different limits. 10000 nested arrays go past the parser's 512 levels,
  // while 40 nested objects parse and are then refused by the sign-off's own limit of 32.
  const std::string deepArray = std::string(10000, '[') + std::string(10000, ']');
  std::string deepObject = "1";
  // Each turn wraps the text so far in one more object, which gives 40 levels around the number 1.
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
  // The explicit lengths keep the NUL inside the string, as the constructor without one would stop
  // there: 8 + 1 + 5 = 14 and 9 + 1 + 5 = 15 characters.
  for (std::string source : {std::string("ABC.step\0.step", 14), std::string("info.json\0.step", 15)}) {
    setChip(lib.path(), stepFileStem(source));
    server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, err("refusing to sign off a chip name with control characters"));
  }
  EXPECT_EQ(readFile(lib / "ABC.step").value(), step);
  // Files that a sign-off writes carry .pinforge before their extension and are not counted as
  // sources, though .json and .step files of the chip are.
  const std::pair<const char*, bool> names[] = {
      {"/lib/ABC.step", true},          {"/lib/info.json", true},        {"/lib/ABC.kicad_mod", true},
      {"/lib/ABC.PcbLib", true},        {"/lib/ABC.lbr", true},          {"/lib/ABC.pinforge.json", false},
      {"/lib/ABC.pinforge.step", false}, {"/lib/notes.txt", false}};
  for (const auto& [path, isSource] : names) EXPECT_EQ(isChipSourceFile(path), isSource) << path;
}

TEST_F(SignoffFixture, WithoutLibraryDirectoryTheSidecarGoesToTmpdirAndNothingIsBaked) {
  pftest::TempDir tmp;
  // With no chip directory the sidecar's place comes from TMPDIR, so the test points it at a
  // directory of its own.
  env.set("TMPDIR", tmp.path());
  setChip(std::nullopt, stepFileStem("board.stp"));
  server::Response r = server::handleRequest(*state, post("/api/signoff", R"({"a":1})"));
  ASSERT_EQ(r.status, 200) << r.body;
  // Here bake_status is empty and step_path is null. Compare a session that has a library
  // directory but no model, which gets a sentence saying that nothing was baked.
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
  // A 404 is reported as a service that lacks the endpoint, a 500 as an HTTP error with the body
  // appended, and a 202 as an error too, because 200 is the one status taken as a baked file. The
  // blocked row comes last, since its directory stays in place for whatever follows.
  const Case cases[] = {
      {404, "", false, "service-meshcast /bake not deployed yet (404) — JSON sidecar still written"},
      {500, "boom", false,
       "bake error: POST " + url + ": HTTP status server error (500 Internal Server Error) for url (" + url +
           "): boom — JSON sidecar still written"},
      {202, "queued", false, "bake error: /bake non-200: queued — JSON sidecar still written"},
      {200, "BAKED", true, "bake produced bytes but write failed: "},
  };
  for (const auto& c : cases) {
    service.answer("/bake", c.status, c.body);
    if (c.blockOutput) fs::create_directory(lib / "ABC.pinforge.step");
    server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = jsonOf(r.body);
    // rfind with position 0 can match only at the start, so this is a prefix test. The write
    // failure needs it, as its text goes on after the expected part.
    EXPECT_EQ(reply["bake_status"].get<std::string>().rfind(c.bake_status, 0), 0u) << reply["bake_status"];
    EXPECT_EQ(reply["step_baked"], false);
    EXPECT_EQ(reply["step_path"], nullptr);
    EXPECT_TRUE(readFile(lib / "ABC.pinforge.json").ok());
    EXPECT_EQ(jsonOf(server::handleRequest(*state, get("/api/signoff")).body)["bake_status"], reply["bake_status"]);
  }
}

TEST_F(SignoffFixture, UnreachableServiceIsABakeErrorNotAFailure) {
  writeStep("ABC.step");
  // Replaces the scripted address from SetUp with one where no server is expected, so that the
  // connection itself fails.
  env.set("MESHCAST_SERVICE_API", "http://127.0.0.1:1");
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  std::string status = jsonOf(r.body)["bake_status"];
  // Just the start is compared, because the rest of the message is left open here.
  EXPECT_EQ(status.rfind("bake error: POST http://127.0.0.1:1/bake: error sending request for url", 0), 0u) << status;
}

TEST_F(SignoffFixture, UnwritableSidecarIs500AndKeepsTheEarlierRecord) {
  // A directory with the sidecar's name makes the write fail without any change of permissions.
  fs::create_directory(lib / "ABC.pinforge.json");
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(jsonOf(r.body)["error"].get<std::string>().rfind("write sidecar: ", 0), 0u) << r.body;
  // A failed attempt must not be recorded: the state still answers that nothing has been signed.
  EXPECT_EQ(jsonOf(server::handleRequest(*state, get("/api/signoff")).body), (Json{{"signed", false}}));
}

TEST_F(SignoffFixture, ClientNamesCannotMoveTheSidecarOutOfItsDirectory) {
  // The stem drops the leading directories, so "../../escape.step" becomes "escape" and the
  // sidecar stays in the chip's directory.
  setChip(lib.path(), stepFileStem("../../escape.step"));
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r.body)["sidecar_path"], lib / "escape.pinforge.json");
  EXPECT_TRUE(fs::exists(lib / "escape.pinforge.json"));
}

// The model on screen is what is signed off: an upload is baked from its own
// bytes, under its own name marked ".upload", and takes the chip's canonical
// files only when asked in so many words.
TEST_F(SignoffFixture, AnUploadSignsOffAsItselfAndLeavesTheChipsFilesAlone) {
  pftest::TempDir cache;
  env.set("NARVO_STEP_CACHE", cache.path());
  const fs::path chip = lib / "ABC";
  fs::create_directory(chip);
  setChip(chip.string(), "ABC");
  ASSERT_TRUE(writeFileAtomic(chip / "ABC.step", step).ok());
  setStep((chip / "ABC.step").string());
  // Differs from the chip's own STEP in its data section, so the bake handler can tell from the
  // bytes which of the two was sent.
  const std::string upload = "ISO-10303-21;\nHEADER;ENDSEC;DATA;/* a SOT-23 */ENDSEC;END-ISO-10303-21;\n";
  // Loading an upload needs a converted model, so /convert has to answer with a real GLB before
  // the sign-off can be tried.
  service.answer("/convert", 200, readFile(std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/glb/soic8.glb").value());
  service.on("/bake", [&](const SeenRequest& r) {
    const std::string b64 = jsonOf(r.body)["step_b64"];
    return Scripted{200, b64 == base64Encode(upload) ? "BAKED-UPLOAD" : "BAKED-OTHER"};
  });
  struct Case {
    std::string filename, body, outputs;
  };
  // The second row shows that a .pinforge part of the uploaded name is stripped before .upload is
  // added. The row with replace_chip_files must stay last: the rows before it check that
  // ABC.pinforge.json and ABC.pinforge.step do not exist, and this one creates them.
  const std::vector<Case> cases = {
      {"ABC.step", R"({"forced":true})", "ABC.upload"},
      {"ABC.pinforge.step", R"({"forced":true})", "ABC.upload"},
      {"sot23.stp", R"({"forced":true})", "sot23.upload"},
      {"ABC.step", R"({"forced":true,"replace_chip_files":true})", "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename + " " + c.body);
    server::Request load = post("/api/load", upload);
    load.headers.emplace_back("X-Filename", c.filename);
    ASSERT_EQ(server::handleRequest(*state, load).status, 200);
    server::Response r = server::handleRequest(*state, post("/api/signoff", c.body));
    ASSERT_EQ(r.status, 200) << r.body;
    const fs::path sidecarPath = chip / (c.outputs + ".pinforge.json"), bakedPath = chip / (c.outputs + ".pinforge.step");
    EXPECT_EQ(jsonOf(r.body)["sidecar_path"], sidecarPath.string());
    EXPECT_EQ(jsonOf(r.body)["step_path"], bakedPath.string());
    EXPECT_EQ(readFile(bakedPath).value_or(""), "BAKED-UPLOAD");
    Json sidecar = jsonOf(readFile(sidecarPath).value_or(""));
    EXPECT_EQ(sidecar["source"], c.filename);
    EXPECT_EQ(sidecar["source_type"], "upload");
    // The flag steers this one request and is not kept in the sidecar.
    EXPECT_FALSE(sidecar.contains("replace_chip_files"));
    if (c.outputs != "ABC") {
      EXPECT_FALSE(fs::exists(chip / "ABC.pinforge.json"));
      EXPECT_FALSE(fs::exists(chip / "ABC.pinforge.step"));
    }
    EXPECT_FALSE(fs::exists(chip / "ABC.pinforge.pinforge.step"));
    // Even when the chip's signed files are replaced, its source STEP keeps its bytes.
    EXPECT_EQ(readFile(chip / "ABC.step").value(), step);
  }
}

// A chip whose model is <mpn>.stp, or any other name the directory holds, is
// baked; a library session with no model to bake says so.
TEST_F(SignoffFixture, TheChipsModelIsBakedWhateverItsExtension) {
  // Answers WRONG instead of failing, so that a bake of other bytes shows up in the file read back
  // below.
  service.on("/bake", [&](const SeenRequest& r) {
    return Scripted{200, jsonOf(r.body)["step_b64"] == base64Encode(step) ? "BAKED" : "WRONG"};
  });
  for (const char* name : {"ABC.stp", "ABC.STP", "model.Step"}) {
    SCOPED_TRACE(name);
    pftest::TempDir dir;
    setChip(dir.path(), "ABC");
    ASSERT_TRUE(writeFileAtomic(dir / name, step).ok());
    for (bool known : {true, false}) {
      // As view-library records it, and as a session that knows only its directory.
      setStep(known ? std::optional<std::string>(dir / name) : std::nullopt);
      server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(jsonOf(r.body)["bake_status"], "baked to " + (dir / "ABC.pinforge.step"));
      EXPECT_EQ(readFile(dir / "ABC.pinforge.step").value_or(""), "BAKED");
      // Removed so that the second pass has to write the file itself and cannot succeed on what
      // the first one left.
      fs::remove(dir / "ABC.pinforge.step");
    }
  }
  pftest::TempDir empty;
  setChip(empty.path(), "ABC");
  setStep(std::nullopt);
  // Still a 200: having no model to bake does not stop the sidecar from being written.
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r.body)["bake_status"], "nothing baked: the model on screen has no STEP file on this server");
}

// A sign-off that fails leaves neither of its files: not the baked STEP,
// which downstream tools prefer, nor any temporary one.
TEST_F(SignoffFixture, AFailedSignOffLeavesNoBakedStep) {
  writeStep("ABC.step");
  service.answer("/bake", 200, "BAKED");
  fs::create_directory(lib / "ABC.pinforge.json");  // the sidecar cannot be written
  server::Response r = server::handleRequest(*state, post("/api/signoff", "{}"));
  EXPECT_EQ(r.status, 500) << r.body;
  // The one bake shows that the service was asked before the sidecar failed, so there were baked
  // bytes to discard.
  EXPECT_EQ(bakes().size(), 1u);
  EXPECT_FALSE(fs::exists(lib / "ABC.pinforge.step"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(lib.path())) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ABC.pinforge.json", "ABC.step"}));
}

TEST(BakeClient, RefusesAnAnswerLargerThanTheLimit) {
  ScriptedService service;
  pftest::ScopedEnv env;
  env.set("MESHCAST_SERVICE_API", service.base());
  service.answer("/bake", 200, std::string(64, 'x'));
  // The limit is inclusive: an answer of 64 bytes fits a limit of 64 and is refused at 63.
  auto fits = bakeStep("S", Json::object(), 64);
  ASSERT_TRUE(fits.ok()) << fits.message();
  EXPECT_EQ(fits->value(), std::string(64, 'x'));
  auto over = bakeStep("S", Json::object(), 63);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "read body: the answer is larger than 63 bytes");
}

}  // namespace
}  // namespace pf
