// Real KiCad footprints: the fixtures copied into the repository, and the
// whole stock library when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "footprint/kicad_footprint.h"
#include "support/footprint_json.h"
#include "footprint/reader_text.h"
#include "footprint/sexpr.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// Counts the `(pad` lists directly inside the outermost list, skipping
// quoted strings (a backslash escapes the next character in them);
// independent of the reader's tokenizer and walker.
size_t countTopLevelPads(const std::string& text) {
  size_t count = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      if (depth == 1 && text.compare(i + 1, 4, "pad ") == 0) ++count;
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  return count;
}

TEST(KicadFixtures, PadsMarkersAndPinOneMatchTheFiles) {
  struct Case {
    const char* file;
    size_t pads;
    size_t silkMarkers;  // F.SilkS fp_text/fp_arc/fp_circle/fp_poly items in the file
    const char* padNumber;  // the pad whose JSON is checked
    const char* pad;
    const char* pin1 = R"({"found":false})";
  };
  // Only the LED marks pin 1 with a centred silkscreen item (a "1" text; its
  // circle is on F.Fab). SOIC-8 and SOT-23 run the top silkscreen bar on towards
  // pin 1, QFN-32 leaves pin 1's corner bracket open: the outline marks it.
  // DIP-8's notch is an fp_arc without a centre and marks no corner.
  const std::vector<Case> cases = {
      {"LED_SK6812MINI_PLCC4_3.5x3.5mm_P1.75mm", 4, 2, "1",
       R"({"at":[-1.75,-0.875,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1","shape":"rect","size":[1.6,0.85],"type":"smd"})",
       R"({"center":[-3.5,-0.875],"distance_mm":1.75,"found":true,"marker":{"center":[-3.5,-0.875],"kind":"fp_text","text":"1"},"near_pad":"1"})"},
      {"SOIC-8_3.9x4.9mm_P1.27mm", 8, 1, "1",
       R"({"at":[-2.475,-1.905,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1","shape":"roundrect","size":[1.95,0.6],"type":"smd"})",
       R"({"center":[-3.45,-2.56],"distance_mm":1.1745850331074377,"found":true,"marker":{"center":[-3.45,-2.56],"kind":"fp_line","text":null},"near_pad":"1"})"},
      {"SOT-23", 3, 1, "1",
       R"({"at":[-0.9375,-0.95,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1","shape":"roundrect","size":[1.475,0.6],"type":"smd"})",
       R"({"center":[-1.675,-1.56],"distance_mm":0.9570821542584524,"found":true,"marker":{"center":[-1.675,-1.56],"kind":"fp_line","text":null},"near_pad":"1"})"},
      {"DIP-8_W7.62mm", 8, 2, "1",
       R"({"at":[0.0,0.0,0.0],"drill":{"diameter":0.8,"shape":"circle"},"layers":["*.Cu","*.Mask"],"number":"1","shape":"rect","size":[1.6,1.6],"type":"thru_hole"})"},
      {"QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm", 42, 1, "1",
       R"({"at":[-2.4375,-1.75,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1","shape":"roundrect","size":[0.875,0.25],"type":"smd"})",
       R"({"center":[-2.61,-2.61],"distance_mm":0.8771295514346782,"found":true,"marker":{"center":[-2.61,-2.61],"kind":"fp_line","text":null},"near_pad":"1"})"},
      {"BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", 64, 1, "A1",
       R"({"at":[-3.6,-3.6,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"A1","shape":"circle","size":[0.5,0.5],"type":"smd"})"},
  };
  for (const auto& c : cases) {
    fs::path path = fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/kicad_mod" / (std::string(c.file) + ".kicad_mod");
    auto text = readFile(path);
    ASSERT_TRUE(text.ok()) << path;
    auto doc = ::test::asJson(readKicadFootprint(path));
    ASSERT_TRUE(doc.ok()) << doc.message();
    EXPECT_EQ((*doc)["module_name"], c.file);
    EXPECT_EQ((*doc)["pad_count"], c.pads) << c.file;
    EXPECT_EQ(countTopLevelPads(*text), c.pads) << c.file;
    EXPECT_EQ((*doc)["silk_markers"].size(), c.silkMarkers) << c.file;
    Json pad;
    for (const auto& p : (*doc)["pads"])
      if (p["number"] == c.padNumber) {
        pad = p;
        break;
      }
    EXPECT_EQ(compactJson(pad), c.pad) << c.file;
    EXPECT_EQ(compactJson((*doc)["pin1_silk"]), c.pin1) << c.file;
  }
}

// KiCad's own footprints that the reader once got wrong: a description with an escaped quote
// (the whole file was read as cut short), and a QFP whose pin-1 bar runs on from the corner.
TEST(KicadFixtures, EscapedQuotesAndRunOnPinOneBar) {
  struct Case {
    const char* file;
    size_t pads;
    const char* pin1Centre;
  };
  const std::vector<Case> cases = {
      {"QSOP-16_3.9x4.9mm_P0.635mm", 16, "[-3.525,-2.725]"},
      {"LQFP-48_7x7mm_P0.5mm", 48, "[-4.9,-3.16]"},
  };
  for (const auto& c : cases) {
    auto doc = ::test::asJson(readKicadFootprint(fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/kicad_mod" / (std::string(c.file) + ".kicad_mod")));
    ASSERT_TRUE(doc.ok()) << doc.message();
    EXPECT_FALSE(doc->contains("_parse_error")) << c.file;
    EXPECT_EQ((*doc)["module_name"], c.file);
    EXPECT_EQ((*doc)["pad_count"], c.pads) << c.file;
    EXPECT_EQ(compactJson((*doc)["pin1_silk"]["center"]), c.pin1Centre) << c.file;
  }
}

TEST(KicadFixtures, ExposedPadAndPasteApertures) {
  auto doc = ::test::asJson(readKicadFootprint(fs::path(PINFORGE_SOURCE_DIR) /
                                "tests/fixtures/kicad_mod/QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm.kicad_mod"));
  ASSERT_TRUE(doc.ok());
  size_t unnamedPaste = 0;
  for (const auto& p : (*doc)["pads"]) {
    if (p["number"] == "" && p["layers"] == Json::array({"F.Paste"})) ++unnamedPaste;
    if (p["number"] == "33") {
      EXPECT_EQ(p["shape"], "rect");
      EXPECT_EQ(compactJson(p["size"]), "[3.45,3.45]");
    }
  }
  EXPECT_EQ(unnamedPaste, 9u);
}

// Every footprint of the stock library parses to its end (no list left open,
// which a misread string causes), and its pad count equals the number of its
// top-level pad lists.
TEST(KicadCorpus, StockLibraryParsesCompletely) {
  const fs::path root = "/usr/share/kicad/footprints";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "kicad-footprints is not installed";
  size_t files = 0;
  std::vector<std::string> failures;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".kicad_mod") continue;
    ++files;
    // One read per file and the record form keep this affordable under ASan.
    auto text = readFile(entry.path());
    if (text.ok() && !isValidUtf8(*text)) text = fail("not UTF-8");
    auto doc = text.ok() ? parseKicadFootprint(*text) : Result<FootprintDocument>(text.error());
    if (!doc.ok()) {
      failures.push_back(entry.path().string() + ": " + doc.message());
      continue;
    }
    if (auto tree = parseSExpr(tokenizeSExpr(*text)); tree.ok() && tree->unclosed > 0)
      failures.push_back(entry.path().string() + ": " + std::to_string(tree->unclosed) + " list(s) left open");
    size_t expected = countTopLevelPads(*text);
    if (doc->pads.size() != expected)
      failures.push_back(entry.path().string() + ": " + std::to_string(doc->pads.size()) +
                         " pads, expected " + std::to_string(expected));
  }
  EXPECT_GT(files, 10000u);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: "
                                << (failures.empty() ? "" : failures.front());
}

}  // namespace
}  // namespace pf
