// The whole preparation of a chip session, in process. The GLB is put in a
// private cache beforehand, so the conversion is a cache hit and needs no
// service; the served routes are then read from the prepared state.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/view_library.h"
#include "common/digest.h"
#include "common/files.h"
#include "footprint/chip_library.h"
#include "library_test_support.h"
#include "server/router.h"

namespace fs = std::filesystem;
using libtest::ScopedEnv;
using libtest::TempDir;
using pf::Json;

namespace {

// A final newline adds no empty entry, so "a\nb\n" gives two lines and the size can be compared
// with the number of messages printed.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class OpenChipLibrary : public ::testing::Test {
 protected:
  // The address on port 1 makes a real conversion fail, so a test that forgets seedCache gets an
  // error instead of reaching a running service. NO_COLOR keeps escape codes out of the lines that
  // are compared literally.
  OpenChipLibrary()
      : tmp_("open"), cache_(tmp_.dir("cache")), cacheEnv_("NARVO_STEP_CACHE", cache_.c_str()),
        noColor_("NO_COLOR", "1"), noService_("MESHCAST_SERVICE_API", "http://127.0.0.1:1") {}

  // A chip directory holding a copy of the example chip's files.
  fs::path exampleCopy() {
    fs::path dir = tmp_.dir("lib/SN65HVD230DR");
    // Copying overwrites, so a second call in the same test brings back the original files,
    // including an info.json that an earlier case replaced.
    for (const char* f : {"SN65HVD230DR.step", "SN65HVD230DR.kicad_mod", "SN65HVD230DR.PcbLib", "SN65HVD230DR.lbr",
                          "info.json"})
      tmp_.copy(libtest::fixtureChip() / f, std::string("lib/SN65HVD230DR/") + f);
    return dir;
  }

  // Makes the conversion of `step` a cache hit.
  std::string seedCache(const fs::path& step) {
    // The cache file is named by the SHA-256 of the STEP file's content, not by its path. The
    // model must therefore be written before this call, and changing it afterwards turns the hit
    // into a miss.
    std::string glb = (cache_ / (pf::sha256Hex(*pf::readFile(step)) + ".glb")).string();
    // A whole GLB: anything less is not a hit.
    fs::copy_file(libtest::fixtureChip() / "../../glb/soic8.glb", glb, fs::copy_options::overwrite_existing);
    return glb;
  }

  struct Outcome {
    pf::Result<std::shared_ptr<pf::server::ServerState>> state;
    std::vector<std::string> out, err;
  };
  // Both streams are captured around the single call and released before returning, so a failed
  // open still yields its printed lines. The captures must not be nested, as gtest allows one per
  // stream at a time.
  Outcome open(const std::string& dir) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto state = pf::cli::openChipLibrary(dir, 8871);
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    return {std::move(state), splitLines(out), splitLines(err)};
  }

  // Calls the router directly on the prepared state and expects 200. Tests that look for another
  // status call handleRequest themselves.
  static Json route(pf::server::ServerState& state, const std::string& method, const std::string& target,
                    const std::string& body = "") {
    auto response = pf::server::handleRequest(state, {method, target, {}, body});
    EXPECT_EQ(response.status, 200) << target;
    return pf::parseJson(response.body).value_or(Json());
  }

  // The order of these members matters. cache_ is made inside tmp_, and cacheEnv_ reads cache_, so
  // each must be built after the one it uses. Destruction runs backwards: the environment is
  // restored first, then the directory is removed, and the last-library record is put back at the
  // end.
  libtest::LastLibraryGuard lastLibrary_;
  TempDir tmp_;
  fs::path cache_;
  ScopedEnv cacheEnv_, noColor_, noService_;
};

}  // namespace

TEST_F(OpenChipLibrary, ExampleChipFillsEverySlotAndPrintsEachFinding) {
  fs::path dir = exampleCopy();
  std::string glb = seedCache(dir / "SN65HVD230DR.step");
  auto opened = open(dir.string());
  ASSERT_TRUE(opened.state) << opened.state.message();
  // The first star unwraps the result and the second the shared pointer. The reference stays valid
  // as long as opened does.
  auto& state = **opened.state;

  const std::string d = dir.string();
  // The list is compared whole, so the order of the findings is part of the contract, as are the
  // sizes and counts taken from the fixture GLB that seedCache copied.
  EXPECT_EQ(opened.out,
            (std::vector<std::string>{
                "OK: loading SN65HVD230DR from " + d,
                "OK:   · footprint: " + d + "/SN65HVD230DR.kicad_mod",
                "OK:   · info.json: " + d + "/info.json",
                "OK: cache HIT — GLB at " + glb + " (18 KB, 3 meshes, 4 nodes, 0 ms)",
                "OK:   · fusion: parsed " + d + "/SN65HVD230DR.lbr → picked 'SOIC-8' (best of 68 packages)",
                "OK:   · altium (PcbLib): parsed " + d + "/SN65HVD230DR.PcbLib → 'SN65HVD230' (8 pads)",
            }));
  EXPECT_TRUE(opened.err.empty());

  const pf::server::Model model = state.model.get();
  const pf::server::Chip chip = state.chip.record.get();
  // The path of the seeded file itself is expected, which shows that the model is served from the
  // cache and not from a new conversion.
  EXPECT_EQ(model.glb_path, glb);
  EXPECT_EQ(model.source, "SN65HVD230DR.step");
  EXPECT_EQ(model.source_type, "part-harvester");
  EXPECT_EQ(chip.dir, d);
  EXPECT_EQ(chip.mpn, "SN65HVD230DR");
  EXPECT_EQ(model.step_path, d + "/SN65HVD230DR.step");
  EXPECT_EQ(chip.step_path, d + "/SN65HVD230DR.step");
  EXPECT_EQ(state.chip.spec.get()["mpn"], "SN65HVD230DR");
  EXPECT_EQ(state.chip.footprint.get()["pad_count"], 8);
  // A successful open records its directory in a file outside the temporary tree, which is why the
  // fixture holds a LastLibraryGuard.
  EXPECT_EQ(*pf::readFile(pf::kLastLibraryFile), d);

  Json sources = route(state, "GET", "/api/footprint-sources");
  // The KiCad entry must equal the footprint held in the state, while the Fusion and Altium
  // entries come from their own files. A source with no data has no key at all, as the datasheet
  // check shows.
  EXPECT_EQ(sources["kicad"], state.chip.footprint.get());
  EXPECT_EQ(sources["fusion"]["module_name"], "SOIC-8");
  EXPECT_EQ(sources["fusion"]["_match_score"], 140);
  EXPECT_EQ(sources["altium"]["pad_count"], 8);
  EXPECT_FALSE(sources.contains("datasheet"));

  EXPECT_EQ(route(state, "GET", "/api/paths"), (Json{{"dir", d},
                                                     {"step", d + "/SN65HVD230DR.step"},
                                                     {"kicad_mod", d + "/SN65HVD230DR.kicad_mod"},
                                                     {"eagle_lbr", d + "/SN65HVD230DR.lbr"},
                                                     {"altium_pcblib", d + "/SN65HVD230DR.PcbLib"},
                                                     {"info_json", d + "/info.json"}}));
  EXPECT_EQ(route(state, "GET", "/api/spec"), state.chip.spec.get());
  EXPECT_EQ(route(state, "GET", "/api/footprint")["module_name"], "SOIC-8_3.9x4.9mm_P1.27mm");
}

TEST_F(OpenChipLibrary, ScannedModelAndBareDirectory) {
  fs::path dir = tmp_.dir("lib/U5");
  // The file name matches neither the directory's name nor the lower-case ending, so it can be
  // found just by scanning the directory.
  fs::path model = tmp_.write("lib/U5/vendor-model.STP", "ISO-10303-21;\nEND-ISO-10303-21;\n");
  seedCache(model);
  // The trailing slash must not empty the part name: the last component still gives U5. The
  // directory is echoed with its slash, yet the step path below has no doubled one.
  auto opened = open(dir.string() + "/");
  ASSERT_TRUE(opened.state) << opened.state.message();
  auto& state = **opened.state;
  ASSERT_EQ(opened.out.size(), 2u) << "the loading line and the cache line only";
  EXPECT_EQ(opened.out[0], "OK: loading U5 from " + dir.string() + "/");
  // The source label is formed from the part name, whereas /api/paths reports the file really
  // used, vendor-model.STP.
  EXPECT_EQ(state.model.get().source, "U5.step");
  EXPECT_EQ(state.chip.record.get().mpn, "U5");
  // Absent parts are null in the state but left out of the route replies, so the sources are an
  // empty object and the paths hold two keys.
  EXPECT_TRUE(state.chip.spec.get().is_null());
  EXPECT_TRUE(state.chip.footprint.get().is_null());
  EXPECT_EQ(route(state, "GET", "/api/footprint-sources"), Json::object());
  Json paths = route(state, "GET", "/api/paths");
  EXPECT_EQ(paths, (Json{{"dir", dir.string() + "/"}, {"step", (dir / "vendor-model.STP").string()}}));
}

TEST_F(OpenChipLibrary, FailuresStopThePreparation) {
  tmp_.dir("lib/NOSTEP");
  // A footprint is present here so that the failure can come just from the missing model.
  tmp_.write("lib/NOSTEP/NOSTEP.kicad_mod", libtest::tinyKicadFootprint("X"));
  tmp_.dir("lib/DIRSTEP/DIRSTEP.step");
  tmp_.write("lib/NOSERVICE/NOSERVICE.step", "ISO-10303-21; not in the cache");
  tmp_.dir("lib/ZERO");
  // Reading /dev/zero would never end, so the file type has to be checked before the content is
  // read.
  fs::create_symlink("/dev/zero", tmp_.path() / "lib/ZERO/ZERO.step");
  const std::string lib = (tmp_.path() / "lib").string();
  const struct {
    std::string dir;
    std::string error;      // the message, or its start when it ends with "*"
    std::string errorLine;  // an ERROR line printed before failing
  } cases[] = {
      {lib + "/missing", "not a directory: " + lib + "/missing", ""},
      {lib + "/..", "can't derive MPN from dir: " + lib + "/..", ""},
      {lib + "/NOSTEP", "no .step in " + lib + "/NOSTEP", ""},
      {lib + "/DIRSTEP", "no .step in " + lib + "/DIRSTEP", ""},  // a directory is no model
      {lib + "/ZERO", "read STEP: not a regular file", ""},       // a device is refused before reading
      {lib + "/NOSERVICE", "*", "ERROR: conversion failed: "},
  };
  for (const auto& c : cases) {
    auto opened = open(c.dir);
    ASSERT_FALSE(opened.state) << c.dir;
    const std::string& message = opened.state.message();
    // The "*" is cut off and the rest is compared as a prefix. For NOSERVICE the rest is empty, so
    // any message passes here; that case is pinned down below, where the printed line must be the
    // fixed start followed by that same message.
    if (c.error.back() == '*')
      EXPECT_EQ(message.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << message;
    else
      EXPECT_EQ(message, c.error);
    // Failures found before the conversion are returned without printing, leaving the report to
    // the caller. The failed conversion prints one line and returns its message as well.
    if (c.errorLine.empty()) {
      EXPECT_TRUE(opened.err.empty()) << c.dir;
    } else {
      ASSERT_EQ(opened.err.size(), 1u);
      EXPECT_EQ(opened.err[0], c.errorLine + message);
    }
  }
}

// The manifest editor's write-back onto the chip directory.
TEST_F(OpenChipLibrary, PostedSpecMergesIntoInfoJson) {
  fs::path dir = tmp_.dir("lib/U6");
  // The write is evaluated first and its path goes to seedCache, so the hash is taken from the
  // finished file.
  seedCache(tmp_.write("lib/U6/U6.step", "ISO-10303-21;"));
  fs::path info = tmp_.write("lib/U6/info.json", R"({"mpn": "X", "pin_count": 8})");
  auto opened = open(dir.string());
  ASSERT_TRUE(opened.state);
  auto& state = **opened.state;

  EXPECT_EQ(route(state, "POST", "/api/spec", R"({"pin_count": 16})"), (Json{{"ok", true}, {"persisted", true}}));
  // The posted key replaces the old value, 8 becoming 16, and mpn survives although it was not
  // posted. The text is compared exactly: two-space indentation and no newline at the end.
  EXPECT_EQ(*pf::readFile(info), "{\n  \"mpn\": \"X\",\n  \"pin_count\": 16\n}");
  EXPECT_EQ(route(state, "GET", "/api/spec"), (Json{{"mpn", "X"}, {"pin_count", 16}}));

  // A manifest is an object: anything else is refused and changes nothing.
  auto notObject = pf::server::handleRequest(state, {"POST", "/api/spec", {}, "[1, 2]"});
  // After the refusal both the copy in memory and the file are checked, since a save touches both
  // and they must not drift apart.
  EXPECT_EQ(notObject.status, 400);
  EXPECT_EQ(route(state, "GET", "/api/spec"), (Json{{"mpn", "X"}, {"pin_count", 16}}));
  EXPECT_EQ(*pf::readFile(info), "{\n  \"mpn\": \"X\",\n  \"pin_count\": 16\n}");
}

// A hand-edited manifest that no longer parses is named at load, refused on
// save with the reason, and left byte for byte as it was.
TEST_F(OpenChipLibrary, BrokenManifestIsNamedAndNeverOverwritten) {
  const std::string example = *pf::readFile(libtest::fixtureChip() / "info.json");
  // Cutting at the last brace and adding ",\n}" leaves a complete manifest whose one error is the
  // comma before the closing brace.
  const auto lastBrace = example.rfind('}');
  struct Case {
    std::string name, text, reason;
  };
  const std::vector<Case> cases = {
      {"trailing comma", example.substr(0, lastBrace) + ",\n}", "is not valid JSON: parse error at line "},
      {"cut short", example.substr(0, example.size() / 2), "is not valid JSON: parse error at line "},
      {"not an object", "[\"SN65HVD230DR\"]", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from new copies, so the manifest broken by the previous case is replaced
    // before the next text is written. The STEP content is unchanged and hashes to the same cache
    // name.
    fs::path dir = exampleCopy();
    seedCache(dir / "SN65HVD230DR.step");
    const fs::path info = dir / "info.json";
    ASSERT_TRUE(pf::writeFileAtomic(info, c.text));
    auto opened = open(dir.string());
    // A broken manifest does not stop the session: the open succeeds and the problem is reported
    // on the error stream.
    ASSERT_TRUE(opened.state) << opened.state.message();
    auto& state = **opened.state;
    ASSERT_FALSE(opened.err.empty());
    // rfind from position 0 is a prefix test. The parser's line, column and details come after the
    // compared part and may vary.
    EXPECT_EQ(opened.err[0].rfind("ERROR:   · info.json: " + info.string() + " " + c.reason, 0), 0u) << opened.err[0];
    // The usual OK line for info.json must be missing, or the output would report the same file as
    // both loaded and broken.
    for (const auto& line : opened.out) EXPECT_EQ(line.find("info.json"), std::string::npos) << line;

    auto saved = pf::server::handleRequest(state, {"POST", "/api/spec", {}, R"({"pin_count": 8})"});
    // The posted object is valid here, so the 409 comes from the state of the file on disk, unlike
    // the 400 for a body that is not an object. Merging into a file that cannot be read would lose
    // its content.
    EXPECT_EQ(saved.status, 409);
    const std::string why = pf::parseJson(saved.body).value_or(Json::object()).value("error", "");
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(*pf::readFile(info), c.text);
    // The page asks for the manifest and is told why there is none.
    auto read = pf::server::handleRequest(state, {"GET", "/api/spec", {}, ""});
    EXPECT_EQ(read.status, 409);
    EXPECT_NE(read.body.find(c.reason), std::string::npos) << read.body;
  }
}
