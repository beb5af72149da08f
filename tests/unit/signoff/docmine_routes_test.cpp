/*
 * Drives the docmine routes through handleRequest, with no socket in between, and compares status
 * and body text exactly. Most tests plant extraction files in a temporary library directory, ask
 * for a route, and check what the server made of them. The state is built once per test and the
 * directory is read again on each request, so table cases can swap files or the directory itself
 * between calls. The last test runs the same routes over the example chip shipped in the source
 * tree.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "common/json.h"
#include "route_requests.h"
#include "scripted_service.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> headersOf(const server::Response& r) { return r.headers; }

// Each test gets its own library directory and a server state whose chip is U1, so planted files
// must be named "U1-..." to be found.
struct DocmineFixture : ::testing::Test {
  pftest::TempDir lib;
  std::shared_ptr<server::ServerState> state;
  void SetUp() override {
    state = server::makeServerState({.source = std::string("U1.step")}, {.dir = lib.path(), .mpn = "U1"}, 8871);
  }
  // Changes the directory of the live chip record; nullopt stands for a chip with no library at
  // all.
  void setDir(std::optional<std::string> dir) {
    state->chip.record.with([&](server::Chip& c) { c.dir = std::move(dir); });
  }
  // ASSERT_TRUE returns from this helper alone: after a failed write the test is marked failed but
  // its body carries on.
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(writeFileAtomic(lib / name, text).ok()); }
  server::Response at(const std::string& target) { return server::handleRequest(*state, get(target)); }
};

// The file's own "available" member is overwritten, and its other members pass through. A file
// holding null counts as an empty object and so is available, while an array, broken JSON or
// invalid UTF-8 reads the same as no file.
TEST_F(DocmineFixture, ResultIsMarkedAvailableOrAbsent) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, R"({"available":false})"},
      {"{not json", R"({"available":false})"},
      {"null", R"({"available":true})"},
      {R"({"available":false,"outputs":{"footprint_svg_source":"service-footlib-stdlib"}})",
       R"({"available":true,"outputs":{"footprint_svg_source":"service-footlib-stdlib"}})"},
      {"[1,2]", R"({"available":false})"},
      {std::string("{\"a\":\"\xff\"}"), R"({"available":false})"},  // not UTF-8
  };
  for (const auto& [file, body] : cases) {
    // Without this the absent case would depend on what an earlier case left behind.
    fs::remove(lib / "U1-extraction.result.json");
    if (file) put("U1-extraction.result.json", *file);
    // The query must not disturb the match on the path.
    server::Response r = at("/api/docmine?cb=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body) << file.value_or("<absent>");
  }
  setDir(std::nullopt);
  EXPECT_EQ(at("/api/docmine").body, R"({"available":false})");
}

// "package_outline_source" decides the source whenever the member exists: an explicit null gives
// "unknown" even with a usable baseline beside it. The baseline's source is consulted when that
// member is missing, and a source that is not a string, such as 7, also gives "unknown". The count
// is the length of an array; pads held as an object or null are echoed with a count of 0.
TEST_F(DocmineFixture, PadsCountAndSourceRules) {
  const std::string noPads = err("no docmine pads for this chip (needs docmine v0.6.0+)");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, noPads},
      {R"({"chip_3d":{}})", noPads},
      {R"({"pads":[{"number":"1"},{"number":"2"}],"package_outline_source":"docmine-datasheet-derived"})",
       R"({"mpn":"U1","pad_count":2,"pads":[{"number":"1"},{"number":"2"}],"source":"docmine-datasheet-derived"})"},
      {R"({"pads":{"1":{}},"kicad_baseline":{"source":"service-footlib-stdlib"}})",
       R"({"mpn":"U1","pad_count":0,"pads":{"1":{}},"source":"service-footlib-stdlib"})"},
      {R"({"pads":[],"package_outline_source":null,"kicad_baseline":{"source":"service-footlib-stdlib"}})",
       R"({"mpn":"U1","pad_count":0,"pads":[],"source":"unknown"})"},
      {R"({"pads":null,"kicad_baseline":{"source":7}})", R"({"mpn":"U1","pad_count":0,"pads":null,"source":"unknown"})"},
      {R"({"pads":[1]})", R"({"mpn":"U1","pad_count":1,"pads":[1],"source":"unknown"})"},
  };
  for (const auto& [file, body] : cases) {
    fs::remove(lib / "U1-footprint.extracted.json");
    if (file) put("U1-footprint.extracted.json", *file);
    server::Response r = at("/api/docmine-pads");
    // The expected status follows from the expected body, so the table needs no status column.
    EXPECT_EQ(r.status, body == noPads ? 404 : 200) << file.value_or("<absent>");
    EXPECT_EQ(r.body, body) << file.value_or("<absent>");
  }
}

// An empty object is enough, but null and 5 are answered like a missing member. "mechanical" is
// optional and comes back as null when the extraction lacks it.
TEST_F(DocmineFixture, Chip3dNeedsAnObject) {
  const std::string none = err("no chip_3d data (needs docmine v0.8.0+)");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"pads":[]})", none},
      {R"({"chip_3d":null})", none},
      {R"({"chip_3d":5})", none},
      {R"({"chip_3d":{"body_width_mm":3.9}})", R"({"chip_3d":{"body_width_mm":3.9},"mechanical":null,"mpn":"U1"})"},
      {R"({"chip_3d":{},"mechanical":{"pitch_mm":1.27}})", R"({"chip_3d":{},"mechanical":{"pitch_mm":1.27},"mpn":"U1"})"},
  };
  for (const auto& [file, body] : cases) {
    // Every case has a file, so overwriting replaces the previous one and no removal is needed.
    put("U1-footprint.extracted.json", file);
    server::Response r = at("/api/docmine-chip3d");
    EXPECT_EQ(r.status, body == none ? 404 : 200) << file;
    EXPECT_EQ(r.body, body) << file;
  }
}

// Without "which", the docmine drawing comes before the authoritative one, and a candidate that
// cannot be read is passed over. With which=pcbnew there is no fallback to the docmine drawing.
TEST_F(DocmineFixture, SvgCandidatesInOrder) {
  const std::string none = R"({"error":"no docmine SVG for this chip"})";
  struct Case {
    std::vector<std::string> files;  // a name ending in "/" becomes an unreadable directory
    const char* target;
    std::string body;
  };
  // In the last row the second "?" does not start a new query: cb's value is "1?which=pcbnew", so
  // "which" is unset and the docmine drawing is served.
  const Case cases[] = {
      {{}, "/api/docmine-svg", none},
      {{"U1-footprint.docmine.svg", "U1-footprint.authoritative.svg"}, "/api/docmine-svg?cb=9", "U1-footprint.docmine.svg"},
      {{"U1-footprint.docmine.svg/", "U1-footprint.authoritative.svg"}, "/api/docmine-svg", "U1-footprint.authoritative.svg"},
      {{"U1-footprint.docmine.svg"}, "/api/docmine-svg?which=pcbnew", none},
      {{"U1-footprint.docmine.svg", "U1-footprint.pcbnew.svg"}, "/api/docmine-svg?cb=1&which=pcbnew", "U1-footprint.pcbnew.svg"},
      {{"U1-footprint.docmine.svg", "U1-footprint.pcbnew.svg"}, "/api/docmine-svg?cb=1?which=pcbnew", "U1-footprint.docmine.svg"},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps one row's files from serving as another row's candidates.
    pftest::TempDir dir;
    setDir(dir.path());
    for (const auto& f : c.files) {
      // Each file contains its own name, so the response body tells which candidate was chosen.
      if (f.back() == '/') fs::create_directory(dir / f.substr(0, f.size() - 1));
      else ASSERT_TRUE(writeFileAtomic(dir / f, f).ok());
    }
    server::Response r = at(c.target);
    EXPECT_EQ(r.body, c.body) << c.target;
    if (r.body == none) {
      EXPECT_EQ(r.status, 404);
      continue;
    }
    EXPECT_EQ(r.status, 200);
    const std::vector<std::pair<std::string, std::string>> want = {{"Content-Type", "image/svg+xml"},
                                                                   {"Cache-Control", "no-cache"}};
    // Compared as an ordered list: an extra header or another order fails too.
    EXPECT_EQ(headersOf(r), want);
  }
  setDir(std::nullopt);
  EXPECT_EQ(at("/api/docmine-svg").status, 404);
}

// With the MPN "../elsewhere/U1" the route still finds U1-footprint.extracted.json inside the
// library, because the directory part is dropped before the file name is built.
TEST_F(DocmineFixture, OnlyTheLastComponentOfTheMpnNamesFiles) {
  put("U1-footprint.extracted.json", R"({"pads":[]})");
  state->chip.record.with([](server::Chip& c) { c.mpn = "../elsewhere/U1"; });
  server::Response r = at("/api/docmine-pads");
  EXPECT_EQ(r.status, 200) << r.body;
}

// A known path with the wrong method is answered 404, not 405.
TEST(DocmineRoutes, OnlyGetIsRouted) {
  auto state = server::makeServerState({}, {}, 8871);
  for (const char* path : {"/api/docmine", "/api/docmine-svg", "/api/generate-chip-glb", "/api/generated-footprint-annotations",
                           "/api/step-meta"}) {
    server::Request r;
    r.method = "POST";
    r.target = path;
    EXPECT_EQ(server::handleRequest(*state, r).status, 404) << path;
  }
}

// The example chip's extraction must agree with the KiCad footprint it claims
// to match, or the demo would show a disagreement that is not there.
TEST(ExampleChip, DocminePadsMatchTheKicadFootprint) {
  const std::string dir = std::string(PINFORGE_SOURCE_DIR) + "/examples/library/SN65HVD230DR";
  auto state = server::makeServerState({.source = std::string("SN65HVD230DR.step")}, {.dir = dir, .mpn = "SN65HVD230DR"}, 8871);
  server::Response r = server::handleRequest(*state, get("/api/docmine-pads"));
  ASSERT_EQ(r.status, 200) << r.body;
  // Copied by value, since the parsed document is a temporary that ends with this statement.
  Json pads = parseJson(r.body).value()["pads"];
  // Must stop the test on a mismatch, as the loop below indexes eight pads.
  ASSERT_EQ(pads.size(), 8u);
  const double ys[] = {-1.905, -0.635, 0.635, 1.905};
  for (int i = 0; i < 8; ++i) {
    const Json& pad = pads[i];
    EXPECT_EQ(pad["number"], std::to_string(i + 1));
    // Numbering runs along the left column and back along the right, so the right column reads ys
    // in reverse. For i = 5, pad "6", x is 2.475 and y is ys[2] = 0.635; pad "8" ends at ys[0],
    // level with pad "1".
    double x = i < 4 ? -2.475 : 2.475, y = i < 4 ? ys[i] : ys[7 - i];
    EXPECT_NEAR(pad["at"][0].get<double>(), x, 1e-9) << i;
    EXPECT_NEAR(pad["at"][1].get<double>(), y, 1e-9) << i;
    EXPECT_NEAR(pad["size"][0].get<double>(), 1.95, 1e-9);
    EXPECT_NEAR(pad["size"][1].get<double>(), 0.6, 1e-9);
  }
  EXPECT_EQ(parseJson(server::handleRequest(*state, get("/api/docmine")).body).value()["available"], true);
  EXPECT_EQ(server::handleRequest(*state, get("/api/docmine-chip3d")).status, 200);
  for (const char* q : {"", "?which=pcbnew"}) {
    server::Response svg = server::handleRequest(*state, get(std::string("/api/docmine-svg") + q));
    EXPECT_EQ(svg.status, 200) << q;
    EXPECT_NE(svg.body.find("<svg"), std::string::npos) << q;
  }
}

}  // namespace
}  // namespace pf
