/*
 * Checks how chip and footprint models are generated from a docmine extraction and cached. A
 * generation builds a JSON request from the library's files, posts it to the service's create
 * endpoint, posts the returned STEP to /convert, and keeps request, STEP and GLB under names
 * carrying a key for that request. A scripted service stands in for the real one and records what
 * it saw, so the count of requests shows whether an answer came from the cache. The tests go from
 * the request's JSON through caching, failures and overlapping runs to the server's routes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <regex>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "pipeline/generated_geometry.h"
#include "scripted_service.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using pftest::Scripted;
using pftest::SeenRequest;

Json jsonOf(const std::string& text) { return parseJson(text).value_or(Json("<not json>")); }

// Sorted because directory iteration has no fixed order. The error_code overload makes a missing
// directory read as an empty list instead of throwing.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// File names without their request key ("U1-generated-fp-0123456789abcdef.glb" → "U1-generated-fp.glb").
std::vector<std::string> unkeyed(std::vector<std::string> names) {
  static const std::regex key("-[0-9a-f]{16}");
  // Dropping the 16 hex digits lets tests name files without computing a key; two entries of one
  // kind then show up as duplicates.
  for (auto& n : names) n = std::regex_replace(n, key, "");
  return names;
}

// A whole binary glTF carrying `tag` in its JSON, padded to `size` bytes when given.
std::string glbOf(const std::string& tag, size_t size = 0) {
  std::string json = R"({"asset":{"version":"2.0"},"extras":{"tag":")" + tag + "\"}}";
  // 20 is the 12-byte file header plus the 8-byte header of the JSON chunk.
  const size_t minimum = 20 + json.size();
  // Spaces keep the JSON valid while filling the chunk to a multiple of four. For the tag
  // "FP-STEP" the JSON is 54 bytes, so the minimum is 74, two spaces are added and the file is 76
  // bytes. A requested size that is a multiple of four and above the minimum is met exactly.
  json.append((size > minimum ? size - minimum : 0) + (4 - (std::max(size, minimum) % 4)) % 4, ' ');
  // Writes the low byte first, as binary glTF requires, whatever the host's byte order.
  auto le = [](uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
  };
  return "glTF" + le(2) + le(static_cast<uint32_t>(20 + json.size())) + le(static_cast<uint32_t>(json.size())) + "JSON" +
         json;
}

TEST(GenerationRequest, LeadSidesAndMissingMembers) {
  Json extraction = jsonOf(R"({"chip_3d":{"body_width_mm":3.9,"document_metadata":"old"},
    "pads":[{"number":"1","name":"D","function":"driver input","at":[0,1.2]},
            {"number":"8","at":[0.4,-1.0]},
            {"number":"3"},
            {"number":"4","at":["2",0]},
            {"number":"5","at":[-0.1,0]},
            "not a pad"]})");
  Json meta = documentMetadata(std::nullopt, "U1");
  EXPECT_EQ(meta, jsonOf(R"({"datasheet_url":null,"manufacturer":null,"mpn":"U1","package":null})"));

  Json chip = generationRequest(GeometryKind::Chip, extraction, meta).value();
  EXPECT_EQ(chip["body_width_mm"], 3.9);
  // The freshly built metadata replaces the "old" value the extraction carried.
  EXPECT_EQ(chip["document_metadata"], meta);
  EXPECT_EQ(chip["lead_annotations"], jsonOf(R"([
    {"function":"driver input","name":"D","number":"1","side":"left"},
    {"function":null,"name":null,"number":"8","side":"right"},
    {"function":null,"name":null,"number":"3","side":"left"},
    {"function":null,"name":null,"number":"4","side":"left"},
    {"function":null,"name":null,"number":"5","side":"left"},
    {"function":null,"name":null,"number":null,"side":"left"}])"));

  Json noPads = jsonOf(R"({"chip_3d":null})");
  // A chip_3d that is null still counts as present and contributes no members. With no "pads" in
  // the extraction, "lead_annotations" is left out rather than sent empty.
  EXPECT_EQ(generationRequest(GeometryKind::Chip, noPads, meta).value(), (Json{{"document_metadata", meta}}));
  // The whole text is compared, which also pins the board and copper defaults and the explicit
  // null for missing pads.
  EXPECT_EQ(compactJson(generationRequest(GeometryKind::Footprint, noPads, meta).value()),
            R"({"board_thickness_mm":1.6,"copper_thickness_mm":0.035,"document_metadata":{"datasheet_url":null,"manufacturer":null,"mpn":"U1","package":null},"pads":null})");

  // No request can be built when chip_3d is missing or is an array, or when there is no extraction
  // at all.
  EXPECT_FALSE(generationRequest(GeometryKind::Chip, jsonOf(R"({"pads":[]})"), meta));
  EXPECT_FALSE(generationRequest(GeometryKind::Chip, jsonOf(R"({"chip_3d":[1]})"), meta));
  EXPECT_FALSE(generationRequest(GeometryKind::Footprint, std::nullopt, meta));
  // Here "pads" exists but is empty, so the member appears as an empty array.
  EXPECT_EQ(generationRequest(GeometryKind::Chip, jsonOf(R"({"chip_3d":{},"pads":[]})"), meta).value()["lead_annotations"],
            Json::array());

  Json manifest = jsonOf(R"({"mpn":42,"manufacturer":"TI","package":"SOIC-8","datasheet_url":"https://x/y.pdf"})");
  // The manifest's MPN wins over the one passed in and keeps its JSON type, here the number 42.
  EXPECT_EQ(documentMetadata(manifest, "U1"),
            jsonOf(R"({"datasheet_url":"https://x/y.pdf","manufacturer":"TI","mpn":42,"package":"SOIC-8"})"));
}

// The environment variable points generation at the scripted service. The library holds a manifest
// and an extraction good for both kinds; individual tests overwrite the extraction to change the
// request.
struct GenerationFixture : ::testing::Test {
  pftest::ScriptedService service;
  pftest::ScopedEnv env;
  pftest::TempDir lib, out;
  void SetUp() override {
    env.set("MESHCAST_SERVICE_API", service.base());
    put("info.json", R"({"mpn":"U1","manufacturer":"TI","package":"SOIC-8"})");
    put("U1-footprint.extracted.json",
        R"({"chip_3d":{"body_width_mm":3.9},"pads":[{"number":"1","at":[-2.475,-1.905]}]})");
  }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(writeFileAtomic(lib / name, text).ok()); }
  void serveGeometry() {
    service.answer("/create-chip", 200, "CHIP-STEP");
    service.answer("/create-footprint", 200, "FP-STEP");
    // The reply carries the posted STEP text as its tag, so a GLB reveals which create endpoint
    // its geometry came from.
    service.on("/convert", [](const SeenRequest& r) { return Scripted{200, glbOf(r.body)}; });
  }
};

TEST_F(GenerationFixture, GeneratesOnceThenAnswersFromTheCache) {
  serveGeometry();
  GenerationOutcome first = generateGeometry(GeometryKind::Footprint, lib.path(), "U1", out.path());
  ASSERT_EQ(first.status, 200) << first.error;
  EXPECT_FALSE(first.from_cache);
  EXPECT_EQ(first.glb, glbOf("FP-STEP"));

  auto seen = service.seen();
  // Exactly one create and one convert, in that order; the indexes below rely on both.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/create-footprint");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[1].path, "/convert");
  EXPECT_EQ(seen[1].content_type, "application/step");
  EXPECT_EQ(seen[1].body, "FP-STEP");
  EXPECT_EQ(jsonOf(seen[0].body)["document_metadata"]["manufacturer"], "TI");
  const auto names = namesIn(out.path());
  // The positions used below hold because '-' sorts before '.', which puts the annotations ahead
  // of the .glb and the .step.
  ASSERT_EQ(unkeyed(names), (std::vector<std::string>{"U1-generated-fp-annotations.json", "U1-generated-fp.glb",
                                                      "U1-generated-fp.step"}));
  // The annotations file is the request body byte for byte, and generatedAnnotations returns it
  // unchanged.
  EXPECT_EQ(readFile(out / names[0]).value(), seen[0].body);
  EXPECT_EQ(readFile(out / names[1]).value(), glbOf("FP-STEP"));
  EXPECT_EQ(readFile(out / names[2]).value(), "FP-STEP");

  GenerationOutcome again = generateGeometry(GeometryKind::Footprint, lib.path(), "U1", out.path());
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.from_cache);
  EXPECT_EQ(again.glb, glbOf("FP-STEP"));
  // Still two: the second call reached neither endpoint.
  EXPECT_EQ(service.seen().size(), 2u);

  auto annotations = generatedAnnotations(GeometryKind::Footprint, lib.path(), "U1", out.path());
  ASSERT_TRUE(annotations);
  EXPECT_EQ(*annotations, seen[0].body);
  // Kinds are cached apart, so a footprint entry gives no annotations for the chip.
  EXPECT_FALSE(generatedAnnotations(GeometryKind::Chip, lib.path(), "U1", out.path()));

  // A changed extraction is another request: generated anew, not served stale.
  put("U1-footprint.extracted.json", R"({"pads":[{"number":"1","at":[0,0]}]})");
  GenerationOutcome changed = generateGeometry(GeometryKind::Footprint, lib.path(), "U1", out.path());
  EXPECT_FALSE(changed.from_cache);
  // Both steps ran again, adding two requests to the earlier two.
  EXPECT_EQ(service.seen().size(), 4u);
}

// What lies at an entry's name is served only when it is a whole GLB; two
// libraries with one MPN never share an entry; the directory moves with the
// STEP cache.
TEST_F(GenerationFixture, CacheHitsAreWholeGlbsOfThisRequestOnly) {
  serveGeometry();
  GenerationOutcome first = generateGeometry(GeometryKind::Chip, lib.path(), "U1", out.path());
  ASSERT_EQ(first.status, 200) << first.error;
  // The path depends on the library's contents as well as the MPN, so the extraction must stay
  // unchanged while the loop plants things at this name.
  const fs::path glb = generatedGlbPath(GeometryKind::Chip, lib.path(), "U1", out.path()).value();
  struct Plant {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Plant> plants = {
      {"garbage", [&] { ASSERT_TRUE(writeFileAtomic(glb, "not a model at all")); }},
      {"empty file", [&] { ASSERT_TRUE(writeFileAtomic(glb, "")); }},
      {"directory", [&] {
         // The file has to go first, since a directory cannot be created over it.
         fs::remove(glb);
         fs::create_directory(glb);
       }},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.name);
    p.plant();
    GenerationOutcome o = generateGeometry(GeometryKind::Chip, lib.path(), "U1", out.path());
    EXPECT_EQ(o.status, 200) << o.error;
    // What was planted is treated as a miss, and the call still succeeds with a newly made model,
    // even where a directory occupies the name.
    EXPECT_FALSE(o.from_cache);
    EXPECT_EQ(o.glb, glbOf("CHIP-STEP"));
    // remove_all copes with both a file and a planted directory. Putting a whole GLB back gives
    // each plant the same starting point.
    fs::remove_all(glb);
    ASSERT_TRUE(writeFileAtomic(glb, glbOf("CHIP-STEP")));
  }

  pftest::TempDir other;
  ASSERT_TRUE(writeFileAtomic(other / "U1-footprint.extracted.json", R"({"chip_3d":{"body_width_mm":6.1}})"));
  // Same MPN, kind and output directory, but a body width of 6.1 instead of 3.9, so the first
  // library's entry must not answer.
  GenerationOutcome elsewhere = generateGeometry(GeometryKind::Chip, other.path(), "U1", out.path());
  EXPECT_FALSE(elsewhere.from_cache);
  EXPECT_EQ(unkeyed(namesIn(out.path())).size(), 6u);  // two entries of three files

  pftest::TempDir cache;
  env.set("NARVO_STEP_CACHE", cache.path());
  // The variable is read when the function is called, so setting it in a running process takes
  // effect.
  EXPECT_EQ(generatedGeometryDir(), cache / "generated");
}

// A failed create step leaves no files. When conversion fails, the request and the STEP stay for
// inspection but no GLB appears, so a later call cannot take the failure for a hit. Service
// failures are reported as 502, whatever status the service itself gave.
TEST_F(GenerationFixture, FailuresLeaveNoGlb) {
  const std::string chipUrl = service.base() + "/create-chip", convertUrl = service.base() + "/convert";
  struct Case {
    const char* name;
    int generatorStatus;
    const char* generatorBody;
    int convertStatus;
    int status;
    std::string error;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"generator error", 500, "x", 200, 502,
       "/create-chip failed: HTTP status server error (500 Internal Server Error) for url (" + chipUrl + ")", {}},
      {"generator empty", 200, "", 200, 502, "/create-chip returned empty response", {}},
      {"conversion error", 200, "STEP", 422, 502,
       "GLB conversion failed: HTTP status client error (422 Unprocessable Entity) for url (" + convertUrl + ")",
       {"U1-generated-chip-annotations.json", "U1-generated-chip.step"}},
      {"conversion that is no GLB", 200, "STEP", 200, 502, "GLB conversion returned no valid GLB (3 bytes)",
       {"U1-generated-chip-annotations.json", "U1-generated-chip.step"}},
  };
  for (const auto& c : cases) {
    pftest::TempDir dir;
    service.answer("/create-chip", c.generatorStatus, c.generatorBody);
    // These three bytes are no GLB, which is what the last case needs: a 200 from /convert does
    // not suffice.
    service.answer("/convert", c.convertStatus, "GLB");
    // "gen" does not exist yet, so generation has to create it before it can store anything.
    GenerationOutcome o = generateGeometry(GeometryKind::Chip, lib.path(), "U1", dir / "gen");
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_EQ(unkeyed(namesIn(dir / "gen")), c.files) << c.name;
  }
  env.set("MESHCAST_SERVICE_API", "http://127.0.0.1:1");
  GenerationOutcome down = generateGeometry(GeometryKind::Chip, lib.path(), "U1", out.path());
  EXPECT_EQ(down.status, 502);
  // Only the start is compared, as the rest of a connection error's text may differ between
  // systems.
  EXPECT_EQ(down.error.rfind("/create-chip failed: error sending request for url (http://127.0.0.1:1/create-chip)", 0), 0u)
      << down.error;
}

TEST_F(GenerationFixture, MissingExtractionDataIs404WithoutAnyRequest) {
  struct Case {
    GeometryKind kind;
    std::optional<std::string> extraction;
    std::string error;
  };
  const std::string noChip = "no chip_3d data in docmine extraction (needs docmine v0.8.0+)";
  const std::string noPads = "no pads data in docmine extraction (needs docmine v0.8.0+)";
  const Case cases[] = {
      {GeometryKind::Chip, std::nullopt, noChip},
      {GeometryKind::Chip, R"({"pads":[]})", noChip},
      {GeometryKind::Footprint, std::nullopt, noPads},
      {GeometryKind::Footprint, "{broken", noPads},
  };
  for (const auto& c : cases) {
    // Ensures that the cases without an extraction find none, whatever SetUp or an earlier case
    // wrote.
    fs::remove(lib / "U1-footprint.extracted.json");
    if (c.extraction) put("U1-footprint.extracted.json", *c.extraction);
    GenerationOutcome o = generateGeometry(c.kind, lib.path(), "U1", out.path());
    EXPECT_EQ(o.status, 404);
    EXPECT_EQ(o.error, c.error);
  }
  // Having no library directory gives the same error as a library without an extraction.
  GenerationOutcome noLibrary = generateGeometry(GeometryKind::Footprint, std::nullopt, "U1", out.path());
  EXPECT_EQ(noLibrary.error, noPads);
  // Checked after all the cases: the extraction is judged before the service is contacted.
  EXPECT_TRUE(service.seen().empty());
}

// Two generations of one MPN and kind at once, while a third request keeps
// reading the cache: every read must find a whole GLB (one answer, never a
// mix or a fragment), and the files left behind must be whole too.
TEST_F(GenerationFixture, OverlappingGenerationsLeaveWholeFiles) {
  // Four MiB makes a write long enough for the reader to have a chance of catching it half done.
  const size_t kSize = 4 << 20;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  service.answer("/create-chip", 200, "STEP");
  service.on("/convert", [&](const SeenRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    // Incremented under the lock, so the two conversions get different fills, 'A' and 'B', and
    // their GLBs can be told apart.
    char fill = static_cast<char>('A' + arrived++);
    cv.notify_all();
    // Holds the first conversion until the second arrives, so both generations are past the cache
    // check before either can store a GLB. The timeout turns a missing second request into a
    // failed test instead of a hang.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
    return Scripted{200, glbOf(std::string(1, fill), kSize)};
  });
  const std::string glbPath = generatedGlbPath(GeometryKind::Chip, lib.path(), "U1", out.path()).value();
  std::atomic<bool> done{false};
  // Plain ints suffice: the reader thread alone touches them until it is joined.
  int reads = 0, broken = 0;
  std::thread reader([&] {
    while (!done) {
      auto bytes = readFile(glbPath);
      // No file yet is a normal state before the first store, not a broken read.
      if (!bytes) {
        std::this_thread::yield();
        continue;
      }
      ++reads;
      // The cheap size check comes first; after it the bytes must equal one of the two answers
      // entirely, which rules out a mix of both.
      if (bytes->size() != kSize || (*bytes != glbOf("A", kSize) && *bytes != glbOf("B", kSize))) ++broken;
    }
  });
  GenerationOutcome a, b;
  std::thread ta([&] { a = generateGeometry(GeometryKind::Chip, lib.path(), "U1", out.path()); });
  std::thread tb([&] { b = generateGeometry(GeometryKind::Chip, lib.path(), "U1", out.path()); });
  ta.join();
  tb.join();
  // Set after both writers have finished, so the reader covers their whole run. All threads are
  // joined before the first ASSERT, because returning with a joinable std::thread would end the
  // process.
  done = true;
  reader.join();
  ASSERT_EQ(a.status, 200) << a.error;
  ASSERT_EQ(b.status, 200) << b.error;
  // Each caller gets the model from its own conversion, not whatever the shared file holds by
  // then.
  EXPECT_NE(a.glb, b.glb);
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  std::string cached = readFile(glbPath).value();
  // Either writer may be last, so both results are acceptable.
  EXPECT_TRUE(cached == a.glb || cached == b.glb);
  // One file of each sort: the runs shared a key, and no temporary files remain.
  EXPECT_EQ(unkeyed(namesIn(out.path())), (std::vector<std::string>{"U1-generated-chip-annotations.json",
                                                                   "U1-generated-chip.glb", "U1-generated-chip.step"}));
}

// The routes use the generated-geometry directory beside the STEP cache, here a private one.
TEST_F(GenerationFixture, RoutesAnswerHeadersByCacheState) {
  serveGeometry();
  pftest::TempDir cache;
  // Redirects the routes, which take no output directory, away from the user's real cache.
  env.set("NARVO_STEP_CACHE", cache.path());
  const std::string mpn = "pf-route-test";
  put(mpn + "-footprint.extracted.json", R"({"chip_3d":{"body_width_mm":3.9}})");
  auto state = server::makeServerState({.source = mpn + ".step"}, {.dir = lib.path(), .mpn = mpn}, 8871);
  auto get = [&](const std::string& target) {
    server::Request r;
    r.method = "GET";
    r.target = target;
    return server::handleRequest(*state, r);
  };

  // Asking for annotations before any generation reports a miss; it does not start one.
  EXPECT_EQ(get("/api/generated-chip-annotations").body, R"({"error":"no cached annotations"})");
  server::Response fresh = get("/api/generate-chip-glb?cb=1");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.body, glbOf("CHIP-STEP"));
  EXPECT_EQ(fresh.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "model/gltf-binary"}}));
  // A different cb still hits the same entry, so the query plays no part in the key. The added
  // Cache-Control header marks the cached answer.
  server::Response cached = get("/api/generate-chip-glb?cb=2");
  EXPECT_EQ(cached.body, glbOf("CHIP-STEP"));
  EXPECT_EQ(cached.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "model/gltf-binary"},
                                                                             {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(service.seen().size(), 2u);

  server::Response notes = get("/api/generated-chip-annotations");
  EXPECT_EQ(notes.status, 200);
  EXPECT_EQ(notes.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "application/json; charset=utf-8"}));
  EXPECT_EQ(jsonOf(notes.body)["document_metadata"]["mpn"], "U1");  // the manifest's own MPN wins
  // Generating the chip leaves the footprint without annotations.
  EXPECT_EQ(get("/api/generated-footprint-annotations").status, 404);
}

}  // namespace
}  // namespace pf
