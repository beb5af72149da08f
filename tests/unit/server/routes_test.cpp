/*
 * Checks which route a request reaches, what the handlers answer and write to disk, and which
 * requests the guard turns away. Everything runs in-process: handleRequest is called on a
 * ServerState built by the test, findRoute and routeTable expose the table, and refuseReason is
 * tried on its own with a GuardConfig. Tests that need files create a directory under the system's
 * temporary one, named after the current time, and remove it at the end. PATH and
 * NARVO_PINFORGE_ALLOWED_HOSTS belong to the whole process, so the tests that set them put them
 * back or unset them.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "server/request_guard.h"
#include "test_support.h"

namespace pf::server {
namespace {

using test::bodyJson;
using test::req;
namespace fs = std::filesystem;

// body_contains is searched for as a substring, so a row names only the part of the answer that
// tells it apart.
struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* body_contains;
};

TEST(Routes, MatchingUsesRawPathMethodAndPrefixRules) {
  auto state = makeServerState({}, {}, 8871);
  // The path is compared as sent, without its query: a trailing slash, another case or %73 for s
  // all miss. /health answers HEAD and PUT as well as GET. Not every 404 comes from the router:
  // POST /eval/pending/result does match, with "pending" taken as the id, and /model.glb and
  // /api/datasheet are found but have nothing to serve. The message in the last column tells these
  // cases apart.
  const RouteCase cases[] = {
      {"GET", "/state?x=1", 200, "\"has_model\":false"},
      {"GET", "/state/", 404, "no route for GET /state/"},
      {"GET", "/State", 404, "no route for GET /State"},
      {"GET", "/api/visibility", 404, "no route for GET /api/visibility"},
      {"GET", "/api/load", 404, "no route for GET /api/load"},
      {"HEAD", "/health", 200, "\"service\":\"narvo-pinforge\""},
      {"PUT", "/health", 200, "\"port\":8871"},
      {"GET", "/eval/x/result", 404, "no route for GET /eval/x/result"},
      {"PUT", "/eval/x", 404, "no route for PUT /eval/x"},
      {"POST", "/eval/pending/result", 404, "no such id"},
      {"GET", "/shutdown", 404, "no route for GET /shutdown"},
      {"GET", "/%73tate", 404, "no route for GET /%73tate"},
      {"GET", "/model.glb?cb=1", 404, "no model loaded — POST a STEP file"},
      {"GET", "/api/datasheet", 404, "no datasheet PDF"},
  };
  for (const auto& c : cases) {
    Response r = handleRequest(*state, req(c.method, c.target));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << c.method << " " << c.target << " -> " << r.body;
  }
}

// The table is the only place a route's facts live: one row per method and
// path, and no row that changes state open to other origins.
TEST(Routes, TableHasOneRowPerMethodAndPathAndGuardsEveryWrite) {
  // rows holds method plus pattern and finds exact duplicates. patterns holds each pattern seen so
  // far, and anyMethod those that belong to a row without a method; together they find overlaps
  // whichever row comes first.
  std::set<std::tuple<std::string, int, std::string, std::string>> rows, anyMethod, patterns;
  for (const Route& r : routeTable()) {
    const std::string where = std::string(r.method ? r.method : "*") + " " + r.path + (r.suffix ? r.suffix : "");
    // The method slot stays empty here and is filled only in row, so two patterns compare equal
    // whatever their methods are.
    auto pattern = std::make_tuple(std::string(), static_cast<int>(r.match), std::string(r.path),
                                   std::string(r.suffix ? r.suffix : ""));
    auto row = pattern;
    std::get<0>(row) = r.method ? r.method : "*";
    EXPECT_TRUE(rows.insert(row).second) << "twice: " << where;
    // A row for any method leaves no other method to a second row.
    if (!r.method) {
      // Catches a row for any method that follows another row with the same pattern, with or
      // without a method. The reverse order is caught in the branch below.
      EXPECT_TRUE(anyMethod.insert(pattern).second && !patterns.count(pattern)) << where;
    } else {
      EXPECT_FALSE(anyMethod.count(pattern)) << where;
    }
    // Must come after the checks above, or a row for any method would find its own pattern and
    // fail.
    patterns.insert(pattern);
    // The null test has to come first, because building a string_view from a null pointer is
    // undefined.
    if (r.method && std::string_view(r.method) != "GET") {
      EXPECT_EQ(r.access, Access::Changes) << where;
    }
    EXPECT_NE(r.handler, nullptr) << where;
    // A route may raise the limit on body size but not go below the default.
    EXPECT_GE(r.body_cap, kDefaultBodyCap) << where;
  }
  // GETs that consume a queue or write a cache are writes too.
  for (const char* consuming : {"/api/poll-command", "/eval/pending", "/eval/e_1_2", "/api/generate-chip-glb",
                                "/api/generate-footprint-glb", "/api/kicad-stock"}) {
    const Route* r = findRoute("GET", consuming);
    // A null route ends the test here, before the next line reads through the pointer.
    ASSERT_NE(r, nullptr) << consuming;
    EXPECT_EQ(r->access, Access::Changes) << consuming;
  }
}

TEST(Routes, StateReportsSevenSortedKeys) {
  // The test creates no file at glb_path, and has_model is still expected to be true: it follows
  // the stored model, not the disk.
  auto state = makeServerState({.glb_path = "/tmp/x.glb", .source = "A.step", .source_type = "local-file"}, {.mpn = "A"}, 1);
  Response r = handleRequest(*state, req("GET", "/state"));
  // The whole text is compared, so key order, compact form and the absence of further keys are all
  // fixed. The chip's mpn, for one, does not show up.
  EXPECT_EQ(r.body,
            "{\"components\":[],\"has_model\":true,\"materials\":[],\"sections\":[],\"source\":\"A.step\","
            "\"source_type\":\"local-file\",\"visibility\":{}}");
}

TEST(Routes, ShutdownAnswersOkAndAsksToExit) {
  auto state = makeServerState({}, {}, 1);
  Response r = handleRequest(*state, req("POST", "/shutdown"));
  EXPECT_EQ(r.body, "{\"ok\":true}");
  // The handler only marks its answer. Were it to end the process itself, the client would never
  // receive the ok.
  EXPECT_TRUE(r.exit_after_send);
}

TEST(Routes, ModelGlbServesFileOrReportsReadError) {
  fs::path dir = fs::temp_directory_path() / ("pf-model-" + std::to_string(nowMs()));
  fs::create_directories(dir);
  std::ofstream(dir / "m.glb", std::ios::binary) << "glTF-bytes";
  auto state = makeServerState({.glb_path = (dir / "m.glb").string(), .source = "m.step", .source_type = "local-file"}, {.mpn = "m"}, 1);
  Response ok = handleRequest(*state, req("GET", "/model.glb?_=5"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "glTF-bytes");
  EXPECT_EQ(test::headerOf(ok, "Content-Type"), "model/gltf-binary");
  EXPECT_EQ(test::headerOf(ok, "Pragma"), "no-cache");
  // Points the stored model at a file that does not exist. That is a 500, unlike the 404 given
  // when no model is loaded at all.
  state->model.with([&](Model& m) { m.glb_path = (dir / "gone.glb").string(); });
  Response missing = handleRequest(*state, req("GET", "/model.glb"));
  EXPECT_EQ(missing.status, 500);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // system's own error text open.
  EXPECT_EQ(bodyJson(missing)["error"].get<std::string>().rfind("read " + (dir / "gone.glb").string() + ": ", 0), 0u);
  fs::remove_all(dir);
}

TEST(Routes, DatasheetComesFromTheLibraryDirectoryByChipStem) {
  fs::path dir = fs::temp_directory_path() / ("pf-ds-" + std::to_string(nowMs()));
  fs::create_directories(dir);
  std::ofstream(dir / "ABC.pdf", std::ios::binary) << "%PDF-1.4";
  // The file served is the chip's dir plus its mpn plus ".pdf", here ABC.pdf.
  auto state = makeServerState({.source = "ABC.step", .source_type = "part-harvester"}, {.dir = dir.string(), .mpn = "ABC"}, 1);
  Response r = handleRequest(*state, req("GET", "/api/datasheet"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "%PDF-1.4");
  EXPECT_EQ(test::headerOf(r, "Content-Disposition"), "inline; filename=\"ABC.pdf\"");
  EXPECT_EQ(test::headerOf(r, "Content-Type"), "application/pdf");
  // Only the chip's mpn changes, while the model's source is still ABC.step. The 404 shows that
  // the name comes from the chip record, since ABC.pdf is still there.
  state->chip.record.with([](Chip& c) { c.mpn = "XYZ"; });
  EXPECT_EQ(handleRequest(*state, req("GET", "/api/datasheet")).status, 404);
  fs::remove_all(dir);
}

TEST(Routes, EditorRoutesCheckPathThenRunTheBridgeWithoutAShell) {
  fs::path dir = fs::temp_directory_path() / ("pf-editor-" + std::to_string(nowMs()));
  fs::create_directories(dir / "bin");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH now holds one empty directory, so a narvo-vscode installed on the machine cannot be
  // picked up by the test.
  setenv("PATH", (dir / "bin").c_str(), 1);
  auto state = makeServerState({}, {}, 1);
  auto post = [&](const std::string& target, const std::string& body) { return handleRequest(*state, req("POST", target, body)); };

  EXPECT_EQ(bodyJson(post("/api/reveal", "{\"path\":\"\"}")), errorJson("path required"));
  EXPECT_EQ(bodyJson(post("/api/open", "not json")), errorJson("path required"));
  // The path comes back word for word, shell characters included. It lies outside the allowed
  // directories too, so the 404 shows that existence is checked before the 403 is considered.
  Response missing = post("/api/reveal", "{\"path\":\"/no/such/file; rm -rf /\"}");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(bodyJson(missing), errorJson("path not found: /no/such/file; rm -rf /"));

  // Only the chip library, the caches and what the server was started on.
  Response outside = post("/api/reveal", "{\"path\":\"" + dir.string() + "\"}");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(bodyJson(outside), errorJson("path outside the chip library and the cache: " + dir.string()));
  // A file the server was started on (`view file.step`) may be shown, and only that file.
  std::ofstream(dir / "loose.step") << "ISO-10303-21;";
  state->user_paths.set({(dir / "loose.step").string()});
  // Here a 500 means success for the path check: the request got as far as looking for the tool.
  EXPECT_EQ(post("/api/reveal", "{\"path\":\"" + (dir / "loose.step").string() + "\"}").status, 500);  // allowed; no tool yet
  EXPECT_EQ(post("/api/reveal", "{\"path\":\"" + dir.string() + "\"}").status, 403);
  // From here on the directory counts as the chip library, so the same path that was refused above
  // is accepted.
  state->chip.record.with([&](Chip& c) { c.dir = dir.string(); });
  // bin/../.. leads to the parent of the chip directory. The text still begins with the allowed
  // path, so a plain prefix comparison would let it through; the path has to be resolved first.
  EXPECT_EQ(post("/api/open", "{\"path\":\"" + (dir / "bin/../..").string() + "\"}").status, 403);

  const std::string target = "{\"path\":\"" + dir.string() + "\"}";
  Response noTool = post("/api/reveal", target);
  EXPECT_EQ(noTool.status, 500);
  EXPECT_EQ(bodyJson(noTool)["error"].get<std::string>().rfind("narvo-vscode not on PATH: ", 0), 0u);

  // A stand-in bridge that records its arguments and fails for "open".
  std::ofstream(dir / "bin/narvo-vscode") << "#!/bin/sh\nprintf '%s|' \"$@\" > \"${0%/*}/args\"\n"
                                             "[ \"$1\" = open ] && { echo boom >&2; exit 3; }\nexit 0\n";
  // The script needs the execute bit to be found and started. It uses only shell builtins, printf
  // and echo, because PATH contains nothing else. Its stream was a temporary, closed at the end of
  // the statement above; Linux refuses to run a file that is still open for writing.
  fs::permissions(dir / "bin/narvo-vscode", fs::perms::owner_all);
  Response revealed = post("/api/reveal", target);
  EXPECT_EQ(revealed.status, 200);
  EXPECT_EQ(bodyJson(revealed), (Json{{"ok", true}, {"path", dir.string()}}));
  // The script ends each argument with a bar, so this text proves that exactly two arguments
  // arrived and that the path was not split.
  EXPECT_EQ(*readFile(dir / "bin/args"), "reveal|" + dir.string() + "|");
  Response failed = post("/api/open", target);
  EXPECT_EQ(failed.status, 500);
  // What the tool wrote to stderr is passed on unchanged, including its final newline.
  EXPECT_EQ(bodyJson(failed), errorJson("narvo-vscode open failed: boom\n"));
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove_all(dir);
}

TEST(Routes, PostedSpecIsMergedIntoInfoJsonAndKeptWholeInMemory) {
  fs::path dir = fs::temp_directory_path() / ("pf-spec-" + std::to_string(nowMs()));
  fs::create_directories(dir);
  std::ofstream(dir / "info.json") << R"({"mpn":"ABC","body_dims_mm":{"x":1},"pin_count":8})";
  auto state = makeServerState({.source = "ABC.step", .source_type = "part-harvester"}, {.dir = dir.string(), .mpn = "ABC"}, 1);
  // One key replaces an existing value and one is new, which covers both halves of the merge.
  Response r = handleRequest(*state, req("POST", "/api/spec", R"({"pin_count":10,"package":"SOIC-8"})"));
  EXPECT_EQ(bodyJson(r), (Json{{"ok", true}, {"persisted", true}}));
  // pin_count goes from 8 to 10, package is added, and mpn and body_dims_mm survive although the
  // post did not mention them.
  Json expected = {{"mpn", "ABC"}, {"body_dims_mm", {{"x", 1}}}, {"pin_count", 10}, {"package", "SOIC-8"}};
  EXPECT_EQ(bodyJson(handleRequest(*state, req("GET", "/api/spec"))), expected);
  auto onDisk = *readFile(dir / "info.json");
  // The file is compared byte for byte, so its layout is fixed as well as its content.
  EXPECT_EQ(onDisk, prettyJson(expected));
  EXPECT_NE(onDisk.back(), '\n');
  EXPECT_EQ(handleRequest(*state, req("POST", "/api/spec", "{oops")).status, 400);

  // Without a chip directory there is nowhere to write. The post still succeeds, and persisted
  // tells the client that it did not reach the disk.
  auto bare = makeServerState({}, {}, 1);
  EXPECT_EQ(bodyJson(handleRequest(*bare, req("POST", "/api/spec", "{\"a\":1}"))),
            (Json{{"ok", true}, {"persisted", false}}));
  fs::remove_all(dir);
}

// Read, merge and write of info.json run as one: no concurrent post is lost.
TEST(Routes, ConcurrentSpecPostsAllReachTheManifest) {
  fs::path dir = fs::temp_directory_path() / ("pf-spec-race-" + std::to_string(nowMs()));
  fs::create_directories(dir);
  // There is no info.json yet, so the first post to get through has to start from nothing.
  auto state = makeServerState({.source = std::string("U1.step")}, {.dir = dir.string(), .mpn = "U1"}, 1);
  std::vector<std::thread> posters;
  // i is captured by value because the loop changes it while earlier threads may still be reading.
  // Each thread posts a key of its own, so no post can hide another.
  for (int i = 0; i < 16; ++i)
    posters.emplace_back([&, i] {
      handleRequest(*state, req("POST", "/api/spec", "{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "}"));
    });
  for (auto& t : posters) t.join();
  // Text that does not parse becomes a null value of size 0, so a torn write shows up as a wrong
  // count below.
  Json onDisk = parseJson(*readFile(dir / "info.json")).value_or(Json());
  // If two posts had read the same old file, the later write would have erased the other's key and
  // left fewer than 16.
  EXPECT_EQ(onDisk.size(), 16u) << onDisk.dump();
  EXPECT_EQ(bodyJson(handleRequest(*state, req("GET", "/api/spec"))), onDisk);
  fs::remove_all(dir);
}

// Copying or printing a value this deep would overflow the stack.
TEST(Routes, DeeplyNestedJsonBodiesAreRefused) {
  auto state = makeServerState({}, {}, 1);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Each route must give the message about depth, not its own complaint: /eval, for one, would
  // otherwise answer that 'code' is missing.
  for (const char* target : {"/api/selection", "/api/spec", "/api/components", "/api/command", "/api/signoff",
                             "/eval", "/console"}) {
    Response r = handleRequest(*state, req("POST", target, deep));
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(bodyJson(r), errorJson("JSON nested deeper than 512 levels")) << target;
  }
  // 512 levels is the last depth accepted; the 513 tried below is the first one refused.
  const std::string fine = std::string(512, '[') + std::string(512, ']');
  EXPECT_EQ(handleRequest(*state, req("POST", "/api/selection", fine)).status, 200);
  EXPECT_EQ(handleRequest(*state, req("GET", "/api/selection")).body, fine.substr(0, 512) + fine.substr(512));
  EXPECT_FALSE(parseJson(std::string(513, '[') + std::string(513, ']')).has_value());
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parseJson("\"" + std::string(1000, '[') + "\"").has_value());
}

TEST(Routes, UploadNamesWithControlCharactersAreRefused) {
  auto state = makeServerState({}, {}, 1);
  // The lengths are given because a string built from a literal alone would stop at the NUL. They
  // count it: "info.json" is 9, the NUL 1 and ".step" 5, which makes 15. Such a name ends in .step
  // as a std::string but reads as info.json to a C file call, so accepting it could overwrite the
  // manifest.
  for (std::string name : {std::string("SN65HVD230DR.step\0.step", 23), std::string("a\nb.step"),
                           std::string("info.json\0.step", 15)}) {
    Request r = req("POST", "/api/load", "ISO-10303-21;");
    r.headers.emplace_back("X-Filename", name);
    Response answer = handleRequest(*state, r);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(bodyJson(answer), errorJson("X-Filename contains a control character"));
  }
  // The refusal has to come before anything is stored, so the model still has no source.
  EXPECT_EQ(state->model.get().source, std::nullopt);
}

TEST(RequestGuard, RefusesForeignHostsAndCrossOriginWrites) {
  // Entries are separated by commas, and the blank after the comma must not become part of "lab".
  setenv("NARVO_PINFORGE_ALLOWED_HOSTS", "chips.example, lab", 1);
  GuardConfig cfg = guardConfigFromEnvironment("127.0.0.1");
  // The list has already been read into cfg, so the variable can go before the cases run and does
  // not affect later tests.
  unsetenv("NARVO_PINFORGE_ALLOWED_HOSTS");
  // A null origin means that the header is not sent. The text "null" is a real header value, which
  // browsers send for pages with an opaque origin.
  struct Case {
    const char* method;
    const char* target;
    const char* host;
    const char* origin;
    bool refused;
  };
  // Two rules are mixed here. The Host must be loopback or a listed name for reads and writes
  // alike, with port and letter case ignored and a malformed port or bracket refused. A foreign
  // Origin is refused only where the route changes something, so GET /state passes with the same
  // origin that stops GET /eval/pending.
  const Case cases[] = {
      {"POST", "/eval", "127.0.0.1:8871", nullptr, false},            // the CLI
      {"POST", "/eval", "127.0.0.1:8871", "http://127.0.0.1:8871", false},  // the page itself
      {"POST", "/eval", "127.0.0.1:8871", "http://evil.example", true},
      {"GET", "/eval/pending", "localhost:8871", "http://evil.example", true},
      {"GET", "/state", "localhost:8871", "http://evil.example", false},
      {"POST", "/shutdown", "[::1]:8871", "null", true},
      {"GET", "/health", "rebound.evil.example:8871", nullptr, true},
      {"GET", "/health", "chips.example:8871", nullptr, false},
      {"GET", "/health", "LAB", nullptr, false},
      // Names that only look like loopback: a rebound page must not pass.
      {"POST", "/eval", "127.evil.com", "http://127.evil.com", true},
      {"POST", "/eval", "127.0.0.1.nip.io:8871", "http://127.0.0.1.nip.io:8871", true},
      {"GET", "/health", "app.localhost", nullptr, true},
      {"GET", "/health", "127.1.2.3:8871", nullptr, false},
      {"GET", "/health", "[::1]", nullptr, false},
      {"GET", "/health", "[0:0:0:0:0:0:0:1]:9", nullptr, false},
      {"GET", "/health", "127.0.0.1:80x", nullptr, true},
      {"GET", "/health", "[::1", nullptr, true},
      // GETs that change or consume something are writes too.
      {"GET", "/api/poll-command", "127.0.0.1:8871", "http://evil.example", true},
      {"GET", "/api/generate-chip-glb", "127.0.0.1:8871", "http://evil.example", true},
      {"GET", "/api/generate-footprint-glb", "127.0.0.1:8871", "http://evil.example", true},
      {"GET", "/api/kicad-stock?lib=a&fp=b", "127.0.0.1:8871", "http://evil.example", true},
      {"GET", "/api/paths", "127.0.0.1:8871", "http://evil.example", false},
      {"GET", "/viewer/style.css", "127.0.0.1:8871", "http://evil.example", false},
      {"DELETE", "/api/spec", "127.0.0.1:8871", "http://evil.example", true},
  };
  for (const auto& c : cases) {
    Request r = test::req(c.method, c.target);
    r.headers.emplace_back("Host", c.host);
    if (c.origin) r.headers.emplace_back("Origin", c.origin);
    // Only whether there is a reason is compared; its wording is left open.
    EXPECT_EQ(refuseReason(cfg, r).has_value(), c.refused) << c.method << " " << c.target << " " << c.host;
  }
}

// A page on another site that loads one of our URLs as an image sends no
// Origin, only Sec-Fetch-Site: what changes or consumes state is refused.
TEST(RequestGuard, CrossSiteRequestsWithoutAnOriginCannotChangeAnything) {
  const GuardConfig cfg = guardConfigFromEnvironment("127.0.0.1");
  // same-site is refused like cross-site, since another host of the same site is still a different
  // origin. same-origin and none, which a browser sends when the user opens the address directly,
  // pass. "Cross-Site" shows that letter case does not matter.
  const struct {
    const char* method;
    const char* target;
    const char* site;
    bool refused;
  } cases[] = {
      {"GET", "/api/poll-command", "cross-site", true},
      {"GET", "/eval/pending", "cross-site", true},
      {"GET", "/eval/e_1_2", "cross-site", true},
      {"GET", "/api/generate-chip-glb", "cross-site", true},
      {"GET", "/api/generate-footprint-glb", "same-site", true},
      {"GET", "/api/kicad-stock?footprint_name=x", "Cross-Site", true},
      {"POST", "/api/spec", "cross-site", true},
      {"GET", "/api/poll-command", "same-origin", false},
      {"GET", "/eval/pending", "none", false},
      {"GET", "/api/poll-command", nullptr, false},  // the CLI
      {"GET", "/health", "cross-site", false},
      {"GET", "/model.glb", "cross-site", false},
  };
  for (const auto& c : cases) {
    Request r = test::req(c.method, c.target);
    // The Host is acceptable in every case, so a refusal can only come from Sec-Fetch-Site.
    r.headers.emplace_back("Host", "127.0.0.1:8871");
    if (c.site) r.headers.emplace_back("Sec-Fetch-Site", c.site);
    // site may be null, and streaming a null char pointer is undefined, hence the empty string in
    // the message.
    EXPECT_EQ(refuseReason(cfg, r).has_value(), c.refused) << c.method << " " << c.target << " " << (c.site ? c.site : "");
  }
}

}  // namespace
}  // namespace pf::server
