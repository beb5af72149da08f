// Footprint-source assembly: which file feeds each source, the stubs, the
// package hint, and the lines printed for each finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "footprint/footprint_sources.h"
#include "library_test_support.h"

namespace fs = std::filesystem;
using libtest::TempDir;
using pf::Json;

namespace {

// Real Altium library, copied into a chip directory wherever a table row gives "@can" as a file's
// content.
const fs::path kCanPcbLib = libtest::sourceDir() / "tests/fixtures/altium/CAN.PcbLib";

// Two packages; with hint SOIC and 8 pins the SOIC one wins.
const char* kTinyLbr =
    "<eagle><drawing><library><packages>"
    "<package name=\"DIP-4\"><pad name=\"1\" x=\"0\" y=\"0\" drill=\"0.8\"/></package>"
    "<package name=\"SOIC-8\">"
    "<smd name=\"1\" x=\"-1.905\" y=\"-2.6\" dx=\"0.6\" dy=\"2.2\" layer=\"1\"/>"
    "<smd name=\"2\" x=\"-0.635\" y=\"-2.6\" dx=\"0.6\" dy=\"2.2\" layer=\"1\"/>"
    "</package></packages></library></drawing></eagle>";

// Picks the lines of one kind, the plain ones by default and the ERROR ones when errors is true.
// The order of the findings is kept, so callers can compare whole lists or index into them.
std::vector<std::string> lines(const pf::SourceAssembly& a, bool errors = false) {
  std::vector<std::string> out;
  for (const auto& f : a.findings)
    if (f.error == errors) out.push_back(f.line);
  return out;
}

// Returns the keys in the object's iteration order, which is sorted; expected lists have to be
// sorted as well.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace

// package_kind wins when it is a string; a number there falls through to package. The package text
// is cut at the first dash, blank or parenthesis, so "QFN-32 (5x5)" gives "QFN", and "SOT23" with
// no such character stays whole.
TEST(FootprintSources, PackageHint) {
  const struct {
    Json spec;
    // No hint and an empty hint differ: "-8" has nothing before its dash and gives "", while a
    // package that is not a string, or a spec that is not an object, gives nullopt.
    std::optional<std::string> hint;
  } cases[] = {
      {Json{{"package_kind", "QFN"}, {"package", "SOIC-8"}}, "QFN"},
      {Json{{"package", "QFN-32 (5x5)"}}, "QFN"},
      {Json{{"package", "LGA(16)"}}, "LGA"},
      {Json{{"package", "TSSOP 20"}}, "TSSOP"},
      {Json{{"package", "SOT23"}}, "SOT23"},
      {Json{{"package_kind", 7}, {"package", "DIP-8"}}, "DIP"},
      {Json{{"package", "-8"}}, ""},
      {Json{{"package", 8}}, std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({"SOIC"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::packageHint(c.spec), c.hint) << c.spec.dump();
}

TEST(FootprintSources, StubsCarryTheirFixedShape) {
  // Whole documents are compared, so an added, dropped or renamed field fails here. This stub is
  // marked with _stub and a reason and carries no _parse_error, because a datasheet waiting for
  // extraction is not a failure.
  Json ds = pf::toJson(pf::datasheetStub("U9", "/lib/U9/U9.pdf"));
  EXPECT_EQ(ds, (Json{{"module_name", "U9 (datasheet-derived)"},
                      {"pad_count", 0},
                      {"pads", Json::array()},
                      {"silk_markers", Json::array()},
                      {"pin1_silk", {{"found", false}}},
                      {"_source", "datasheet_pdf"},
                      {"_stub", true},
                      {"_stub_reason",
                       "Datasheet-derived footprint pending — part-harvester should generate "
                       "<MPN>.datasheet-fp.kicad_mod from the datasheet's mechanical drawing page (PDF text + "
                       "vector + LLM-vision)."},
                      {"_path", "/lib/U9/U9.pdf"}}));
  // The Altium stub is the opposite case: it stands for a library that could not be read, so it
  // carries _parse_error and no _stub. The format name appears only in the module name; _source is
  // altium_pcblib for an IntLib as well.
  Json al = pf::toJson(pf::altiumStub("U9", "IntLib", "no footprint storages found in PcbLib", "/lib/U9/U9.IntLib"));
  EXPECT_EQ(al, (Json{{"module_name", "U9 (Altium IntLib)"},
                      {"pad_count", 0},
                      {"pads", Json::array()},
                      {"silk_markers", Json::array()},
                      {"pin1_silk", {{"found", false}}},
                      {"_source", "altium_pcblib"},
                      {"_parse_error", "no footprint storages found in PcbLib"},
                      {"_path", "/lib/U9/U9.IntLib"}}));
}

// Each row: the files of a chip directory U1 and what the assembly makes of them.
TEST(FootprintSources, PrecedenceAndFindings) {
  // One row is a whole scenario. sourceKeys, okLines and errorLines are compared in full, so an
  // unexpected source or line fails the row, while moduleNames checks just the keys it lists.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // name → content ("@can" copies CAN.PcbLib)
    Json spec;
    std::vector<std::string> sourceKeys;
    std::map<std::string, std::string> moduleNames;
    std::vector<std::string> okLines;  // with "{dir}" standing for the directory
    std::vector<std::string> errorLines;
  };
  const std::string fp = libtest::tinyKicadFootprint("X");
  // A file that loses to another leaves no trace: the PcbLib row has a broken IntLib beside it and
  // still expects no error line. In the Eagle rows, "SOIC-8" with pin_count 2 fits the package
  // with two smd pads, whereas pin_count -1 and no hint leave DIP-4, the first package in the
  // library.
  const Case cases[] = {
      {"nothing to read", {{"U1.step", "x"}, {"info.json", "{}"}}, Json(nullptr), {}, {}, {}, {}},
      {"re-export beats the Eagle library, which is not read",
       {{"U1-from-fusion.kicad_mod", libtest::tinyKicadFootprint("FUSION-EXPORT")}, {"U1.lbr", kTinyLbr}},
       Json(nullptr),
       {"fusion"},
       {{"fusion", "FUSION-EXPORT"}},
       {"  · fusion-fp (KiCad re-export): {dir}/U1-from-fusion.kicad_mod"},
       {}},
      {"Eagle library picks by hint and pin count",
       {{"U1.lbr", kTinyLbr}},
       Json{{"package", "SOIC-8"}, {"pin_count", 2}},
       {"fusion"},
       {{"fusion", "SOIC-8"}},
       {"  · fusion: parsed {dir}/U1.lbr → picked 'SOIC-8' (best of 2 packages)"},
       {}},
      {"a pin count that is not an unsigned integer is not used",
       {{"U1.lbr", kTinyLbr}},
       Json{{"pin_count", -1}},
       {"fusion"},
       {{"fusion", "DIP-4"}},
       {"  · fusion: parsed {dir}/U1.lbr → picked 'DIP-4' (best of 2 packages)"},
       {}},
      {"PcbLib wins over IntLib",
       {{"U1.PcbLib", "@can"}, {"U1.IntLib", "not a compound file"}},
       Json(nullptr),
       {"altium"},
       {{"altium", "SN65HVD230"}},
       {"  · altium (PcbLib): parsed {dir}/U1.PcbLib → 'SN65HVD230' (8 pads)"},
       {}},
      {"a broken IntLib becomes the stub with an ERROR line",
       {{"U1.IntLib", "PK\x03\x04 zip"}},
       Json(nullptr),
       {"altium"},
       {{"altium", "U1 (Altium IntLib)"}},
       {},
       {"  · altium (IntLib): parse failed — not an OLE2 compound document (bad magic)"}},
      {"Altium re-export wins over a broken PcbLib",
       {{"U1-from-altium.kicad_mod", fp}, {"U1.PcbLib", "garbage"}},
       Json(nullptr),
       {"altium"},
       {{"altium", "X"}},
       {"  · altium-fp (KiCad re-export): {dir}/U1-from-altium.kicad_mod"},
       {}},
      {"a PDF alone gives the datasheet stub",
       {{"U1.pdf", "%PDF-1.4"}},
       Json(nullptr),
       {"datasheet"},
       {{"datasheet", "U1 (datasheet-derived)"}},
       {"  · datasheet: {dir}/U1.pdf (stub — PDF extraction pending)"},
       {}},
      {"a datasheet-derived footprint replaces the stub",
       {{"U1.pdf", "%PDF-1.4"}, {"U1.datasheet-fp.kicad_mod", libtest::tinyKicadFootprint("DS")}},
       Json(nullptr),
       {"datasheet"},
       {{"datasheet", "DS"}},
       {"  · datasheet-fp: {dir}/U1.datasheet-fp.kicad_mod"},
       {}},
      {"unreadable re-exports and libraries are each source's error",
       {{"U1.datasheet-fp.kicad_mod", ""}, {"U1-from-fusion.kicad_mod", "\xff\xfe"}, {"U1.lbr", "\xff"}},
       Json(nullptr),
       {"datasheet", "fusion"},
       {},
       {},
       {"  · datasheet-fp: {dir}/U1.datasheet-fp.kicad_mod: unexpected end of sexpr",
        "  · fusion-fp (KiCad re-export): {dir}/U1-from-fusion.kicad_mod: read footprint: stream did not contain "
        "valid UTF-8"}},
      {"an unreadable library is the source's error",
       {{"U1.lbr", "\xff"}},
       Json(nullptr),
       {"fusion"},
       {},
       {},
       {"  · fusion: {dir}/U1.lbr: read .lbr: stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    TempDir tmp("sources");
    fs::path dir = tmp.dir("U1");
    // Files are created anew for each row in its own directory, so precedence is decided only
    // among the files that the row names.
    for (const auto& [name, content] : c.files) {
      if (content == "@can")
        tmp.copy(kCanPcbLib, "U1/" + name);
      else
        tmp.write("U1/" + name, content);
    }
    // The last argument is the chip's own footprint, already loaded by the caller. It is nullopt
    // here, so no row expects a "kicad" key.
    auto assembly = pf::assembleFootprintSources({dir.string(), "U1"}, c.spec, std::nullopt);
    Json sources = pf::toJson(assembly.sources);
    SCOPED_TRACE(c.what);
    // Rows may list their sources in any order; sorting a copy brings them into the order in which
    // the JSON object yields its keys.
    std::vector<std::string> expectedKeys = c.sourceKeys;
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(keys(sources), expectedKeys);
    // The key check has to come first: operator[] on a non-const JSON object adds a null entry for
    // a missing key, which would change the set being compared.
    for (const auto& [key, name] : c.moduleNames) EXPECT_EQ(sources[key]["module_name"], name) << key;
    // Puts the real temporary path into the expected lines. It takes its vector by value, so the
    // table stays untouched, and replaces the first "{dir}" of a line, five characters long; no
    // row has more than one in a line.
    auto withDir = [&](std::vector<std::string> v) {
      for (auto& line : v)
        if (auto at = line.find("{dir}"); at != std::string::npos) line.replace(at, 5, dir.string());
      return v;
    };
    EXPECT_EQ(lines(assembly), withDir(c.okLines));
    EXPECT_EQ(lines(assembly, true), withDir(c.errorLines));
  }
}

TEST(FootprintSources, BrokenAltiumStubNamesItsFileAndError) {
  TempDir tmp("stub");
  fs::path dir = tmp.dir("U1");
  // Five bytes are too few for the eight-byte OLE2 signature, so reading fails at the very first
  // check.
  fs::path lib = tmp.write("U1/U1.PcbLib", "short");
  auto assembly = pf::assembleFootprintSources({dir.string(), "U1"}, Json(nullptr), std::nullopt);
  // The stub keeps the path of the library that failed, and its module name says PcbLib because
  // that was the file tried.
  const Json altium = pf::toJson(assembly.sources)["altium"];
  EXPECT_EQ(altium["_source"], "altium_pcblib");
  EXPECT_EQ(altium["_parse_error"], "not an OLE2 compound document (bad magic)");
  EXPECT_EQ(altium["_path"], lib.string());
  EXPECT_EQ(altium["pad_count"], 0);
  EXPECT_EQ(altium["module_name"], "U1 (Altium PcbLib)");
}

// Broken or cut-short files stay in the document with their error and get
// an ERROR line, like a broken Altium library.
TEST(FootprintSources, FailedAndPartialReadsAreEachSourcesError) {
  TempDir tmp("broken");
  fs::path dir = tmp.dir("U1");
  // The first 129 characters run through the complete DIP-4 package and the opening tag of SOIC-8.
  // Cutting at 140 ends the text inside the first smd element, so the error must name SOIC-8.
  fs::path lbr = tmp.write("U1/U1.lbr", std::string(kTinyLbr).substr(0, 140));
  // Three lists are opened and only "(at 0 0)" is closed, which leaves two open. The pad is still
  // read and counted as 1, so a partial read keeps what it found.
  fs::path fp = tmp.write("U1/U1-from-altium.kicad_mod", "(footprint X (pad 1 smd rect (at 0 0)");
  // The first two bytes are not valid UTF-8, so this source fails on its encoding before any
  // S-expression is parsed.
  fs::path ds = tmp.write("U1/U1.datasheet-fp.kicad_mod", std::string("\xff\xfe(footprint", 12));
  // Built in memory with a parse error and no file on disk, which shows that the assembly reports
  // the error of the document it is handed and does not read the chip's footprint again.
  pf::FootprintDocument own;
  own.module_name = "OWN";
  own.parse_error = "file ends inside 1 open list(s); read 0 pads before the end";
  auto assembly = pf::assembleFootprintSources({dir.string(), "U1"}, Json(nullptr), own);
  const Json sources = pf::toJson(assembly.sources);
  // The Eagle text held one complete package, yet the cut is still reported and not hidden by
  // picking DIP-4.
  EXPECT_EQ(sources["fusion"]["_parse_error"], "library ends inside package 'SOIC-8'");
  EXPECT_EQ(sources["altium"]["_parse_error"], "file ends inside 2 open list(s); read 1 pads before the end");
  EXPECT_EQ(sources["altium"]["pad_count"], 1);
  EXPECT_TRUE(sources["datasheet"].contains("_parse_error"));
  EXPECT_EQ(sources["datasheet"]["_path"], ds.string());
  auto errors = lines(assembly, true);
  // One error for each of the four sources. The chip's own footprint comes first and the Eagle
  // library last, after the re-exports; the two between are not pinned to a position.
  ASSERT_EQ(errors.size(), 4u);
  // The document carries no path here, so the line's file name is made from the directory and the
  // MPN.
  EXPECT_EQ(errors[0], "  · kicad: " + (dir / "U1.kicad_mod").string() + ": " + *own.parse_error);
  EXPECT_EQ(errors[3], "  · fusion: " + lbr.string() + ": library ends inside package 'SOIC-8'");
}

TEST(FootprintSources, ChipFootprintIsTheKicadSource) {
  TempDir tmp("kicad");
  fs::path dir = tmp.dir("U1");
  pf::FootprintDocument own;
  own.module_name = "OWN";
  auto assembly = pf::assembleFootprintSources({dir.string(), "U1"}, Json(nullptr), own);
  // The chip's document must pass through unchanged, and the empty directory must add no other
  // source.
  EXPECT_EQ(pf::toJson(assembly.sources), (Json{{"kicad", pf::toJson(own)}}));
  EXPECT_TRUE(assembly.findings.empty()) << "the chip's own footprint was announced while loading";
}

// The example chip holds real files of three formats; each must yield the
// 8-pad SOIC it describes.
TEST(FootprintSources, ExampleChipYieldsRealDocuments) {
  // Both chip directories have to satisfy the same expectations, so a change to the files of one
  // needs the same change in the other.
  for (const fs::path& chip : {libtest::exampleChip(), libtest::fixtureChip()}) {
    SCOPED_TRACE(chip.string());
    auto lib = pf::resolveChipLibraryDir(chip.string());
    ASSERT_TRUE(lib) << lib.message();
    EXPECT_EQ(lib->mpn, "SN65HVD230DR");
    Json spec = pf::loadChipManifest(*lib);
    // A manifest that fails to load comes back as null, so the test stops here before looking up
    // its fields.
    ASSERT_TRUE(spec.is_object());
    EXPECT_EQ(spec["mpn"], "SN65HVD230DR");
    EXPECT_EQ(spec["manufacturer"], "Texas Instruments");
    EXPECT_EQ(spec["pin_count"], 8);
    EXPECT_EQ(spec["body_dims_mm"], Json::array({4.9, 3.9, 1.75}));
    // The result is handed on without a check; a failed load would show up below as a missing
    // "kicad" key.
    auto footprint = pf::loadChipFootprint(*lib);
    auto assembly = pf::assembleFootprintSources(*lib, spec, footprint);
    const Json sources = pf::toJson(assembly.sources);
    EXPECT_EQ(keys(sources), (std::vector<std::string>{"altium", "fusion", "kicad"}));
    for (const char* key : {"kicad", "fusion", "altium"}) {
      // pad_count is a field of its own beside the pads array, so both are checked to catch the
      // two drifting apart.
      EXPECT_EQ(sources[key]["pad_count"], 8) << key;
      EXPECT_EQ(sources[key]["pads"].size(), 8u) << key;
    }
    EXPECT_EQ(sources["kicad"]["module_name"], "SOIC-8_3.9x4.9mm_P1.27mm");
    EXPECT_EQ(sources["fusion"]["module_name"], "SOIC-8");
    EXPECT_EQ(sources["fusion"]["_source"], "eagle_lbr");
    EXPECT_EQ(sources["altium"]["module_name"], "SN65HVD230");
    EXPECT_EQ(sources["altium"]["_source"], "altium_pcblib");
    EXPECT_TRUE(lines(assembly, true).empty());
    // Three sources but two lines, because a sound footprint of the chip's own adds no finding.
    // The Eagle library is reported first, which puts Altium at index 1.
    ASSERT_EQ(lines(assembly).size(), 2u);
    EXPECT_EQ(lines(assembly)[1], "  · altium (PcbLib): parsed " + (chip / "SN65HVD230DR.PcbLib").string() +
                                      " → 'SN65HVD230' (8 pads)");
  }
}
