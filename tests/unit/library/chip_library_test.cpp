// Chip directory resolution: the MPN, which STEP file is used, the progress
// lines, the file map and the last-library record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "common/files.h"
#include "footprint/chip_library.h"
#include "library_test_support.h"

namespace fs = std::filesystem;
using libtest::TempDir;

// The name is taken from the path's text: a trailing slash or "/." is looked through, but ".." and
// the root are refused even though both are existing directories. A path that is no directory gets
// a different message.
TEST(ChipLibraryDir, MpnIsTheDirectorysOwnName) {
  TempDir tmp("resolve");
  tmp.dir("lib/TPS62840DLCR");
  // Kept as a string so that the rows can append "/", "/." and "/.." literally.
  const std::string base = tmp.path().string();
  const struct {
    std::string dir;
    std::string mpn;    // expected, when it resolves
    std::string error;  // expected, when it does not
  } cases[] = {
      {base + "/lib/TPS62840DLCR", "TPS62840DLCR", ""},
      {base + "/lib/TPS62840DLCR/", "TPS62840DLCR", ""},
      {base + "/lib/TPS62840DLCR/.", "TPS62840DLCR", ""},
      {base + "/lib/TPS62840DLCR/..", "", "can't derive MPN from dir: " + base + "/lib/TPS62840DLCR/.."},
      {"/", "", "can't derive MPN from dir: /"},
      {base + "/lib/missing", "", "not a directory: " + base + "/lib/missing"},
      {"", "", "not a directory: "},
  };
  // An empty error marks a row that must resolve; otherwise the whole message has to match,
  // including the path as it was passed in.
  for (const auto& c : cases) {
    auto lib = pf::resolveChipLibraryDir(c.dir);
    if (c.error.empty()) {
      ASSERT_TRUE(lib) << c.dir << ": " << lib.message();
      EXPECT_EQ(lib->mpn, c.mpn) << c.dir;
      EXPECT_EQ(lib->dir, c.dir) << "the directory is kept as given";
    } else {
      ASSERT_FALSE(lib) << c.dir;
      EXPECT_EQ(lib.message(), c.error);
    }
  }
}

TEST(ChipLibraryDir, NonUtf8NameHasNoMpn) {
  TempDir tmp("utf8");
  // The byte 0xff cannot occur in UTF-8. The directory is created, so the refusal comes from its
  // name and not from a missing path.
  fs::path dir = tmp.dir("chip\xff");
  auto lib = pf::resolveChipLibraryDir(dir.string());
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.message(), "can't derive MPN from dir: " + dir.string());
}

// The rows fix the choice: U1.step is taken before U1.STEP, and a file named after the chip before
// another name, even when that means .stp over .step. The extension matches in mixed case too, as
// body.Step shows.
TEST(ChipLibraryDir, StepFileChoice) {
  const struct {
    std::vector<std::string> files;  // a trailing "/" makes a directory
    std::string chosen;              // empty: no STEP found
  } cases[] = {
      {{"U1.step", "U1.STEP", "a.stp"}, "U1.step"},
      {{"U1.STEP", "a.stp"}, "U1.STEP"},
      {{"model.STP", "notes.txt"}, "model.STP"},
      {{"body.Step"}, "body.Step"},
      {{"U1.stp", "a.step"}, "U1.stp"},
      {{"cad.step/", "real.stp"}, "real.stp"},  // a directory is no model
      {{"cad.step/"}, ""},
      {{"U1.pinforge.step", "U1.stp"}, "U1.stp"},  // our own bake is never the model
      {{"U1.pinforge.step"}, ""},
      {{".step"}, ""},              // all extension, no name
      {{".stp", "U1.kicad_mod", "step"}, ""},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, since a file left by an earlier row could be chosen in a
    // later one.
    TempDir tmp("step");
    fs::path dir = tmp.dir("U1");
    for (const auto& f : c.files) {
      if (f.back() == '/')
        tmp.dir("U1/" + f.substr(0, f.size() - 1));
      else
        tmp.write("U1/" + f, "ISO-10303-21;");
    }
    auto lib = pf::resolveChipLibraryDir(dir.string());
    ASSERT_TRUE(lib);
    auto step = pf::findChipStep(*lib);
    if (c.chosen.empty()) {
      ASSERT_FALSE(step) << c.files.front();
      // Finding no model is a failure with a message, not an empty path, although the directory
      // itself resolved.
      EXPECT_EQ(step.message(), "no .step in " + dir.string());
    } else {
      ASSERT_TRUE(step) << c.files.front() << ": " << step.message();
      EXPECT_EQ(*step, dir / c.chosen);
    }
  }
}

TEST(ChipLibraryDir, UnreadableDirectoryReportsTheSystemError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  TempDir tmp("perm");
  fs::path dir = tmp.dir("U1");
  fs::permissions(dir, fs::perms::owner_exec);  // searchable, not listable
  // The record is filled in by hand, so resolveChipLibraryDir plays no part and the error comes
  // from listing the directory.
  auto step = pf::findChipStep({dir.string(), "U1"});
  // Permissions go back before the assertions: a failing ASSERT returns at once and would leave
  // the directory unlistable.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(step);
  // rfind with position 0 matches only at the start, so this is a prefix test and leaves the rest
  // of the message open.
  EXPECT_EQ(step.message().rfind("read dir: Permission denied", 0), 0u) << step.message();
}

TEST(ChipLibraryDir, LoadingLinesNameOnlyExistingFilesInOrder) {
  TempDir tmp("lines");
  fs::path dir = tmp.dir("U7");
  tmp.write("U7/info.json", "{}");
  tmp.write("U7/U7.pdf", "%PDF");
  pf::ChipLibraryDir lib{dir.string(), "U7"};
  // The datasheet comes before info.json although it was written second: the order is fixed and
  // does not follow creation.
  EXPECT_EQ(pf::chipLoadingLines(lib),
            (std::vector<std::string>{"loading U7 from " + dir.string(), "  · datasheet: " + (dir / "U7.pdf").string(),
                                      "  · info.json: " + (dir / "info.json").string()}));
  tmp.write("U7/U7.kicad_mod", libtest::tinyKicadFootprint("U7"));
  auto lines = pf::chipLoadingLines(lib);
  ASSERT_EQ(lines.size(), 4u);
  // The footprint takes the place right after the heading and pushes the datasheet down by one,
  // which gives four lines.
  EXPECT_EQ(lines[1], "  · footprint: " + (dir / "U7.kicad_mod").string());
}

// The chip's footprint as the page gets it: null when there is none.
pf::Json footprintJson(const pf::ChipLibraryDir& lib) {
  // Only a failed load turns into null. A document that carries a parse error is still a value and
  // is passed on with that error.
  auto doc = pf::loadChipFootprint(lib);
  return doc ? pf::toJson(*doc) : pf::Json(nullptr);
}

// Goes through three states of the same directory: no files, broken files, good files. The
// manifest is null in the first two, while the footprint is null only when its file is absent.
TEST(ChipLibraryDir, ManifestAndFootprintDegradeToNull) {
  TempDir tmp("manifest");
  fs::path dir = tmp.dir("U2");
  pf::ChipLibraryDir lib{dir.string(), "U2"};
  EXPECT_TRUE(pf::loadChipManifest(lib).is_null());
  EXPECT_TRUE(footprintJson(lib).is_null());

  // The object is cut off after a comma, so it cannot parse.
  tmp.write("U2/info.json", "{\"mpn\": \"U2\",");
  tmp.write("U2/U2.kicad_mod", "");
  EXPECT_TRUE(pf::loadChipManifest(lib).is_null()) << "invalid JSON";
  // A footprint file that is there but unreadable is reported, not dropped.
  pf::Json broken = footprintJson(lib);
  EXPECT_EQ(broken["_parse_error"], "unexpected end of sexpr");
  EXPECT_EQ(broken["pad_count"], 0);

  tmp.write("U2/info.json", "{\"mpn\": \"U2\", \"pin_count\": 2}\n");
  tmp.write("U2/U2.kicad_mod", libtest::tinyKicadFootprint("U2"));
  EXPECT_EQ(pf::loadChipManifest(lib), (pf::Json{{"mpn", "U2"}, {"pin_count", 2}}));
  EXPECT_EQ(footprintJson(lib)["pad_count"], 2);
}

TEST(ChipLibraryDir, PathsListExistingFilesAndTheResolvedStep) {
  TempDir tmp("paths");
  fs::path dir = tmp.dir("U3");
  for (const char* f : {"U3.STEP", "U3.kicad_mod", "U3.PcbLib", "info.json", "U3.pinforge.json",
                        "U3-extraction.result.json", "U3.datasheet-fp.kicad_mod", "other.pdf"})
    tmp.write(std::string("U3/") + f, "x");
  auto join = [&](const char* f) { return (dir / f).string(); };

  // Without a scan result there is no "step" key, since only U3.STEP exists and that is listed as
  // step_alt. The datasheet-fp footprint and other.pdf are present but get no entry.
  pf::Json paths = pf::chipPaths(dir.string(), "U3", std::nullopt);
  EXPECT_EQ(paths, (pf::Json{{"dir", dir.string()},
                             {"step_alt", join("U3.STEP")},
                             {"kicad_mod", join("U3.kicad_mod")},
                             {"altium_pcblib", join("U3.PcbLib")},
                             {"info_json", join("info.json")},
                             {"pinforge_json", join("U3.pinforge.json")},
                             {"docmine_result", join("U3-extraction.result.json")}}));

  // A model found by the directory scan replaces the table's entry.
  paths = pf::chipPaths(dir.string(), "U3", join("scan.stp"));
  EXPECT_EQ(paths["step"], join("scan.stp"));

  // With no directory and no MPN nothing is looked up and the result is an empty object, not null.
  // A given STEP path is still listed, even without a directory.
  EXPECT_EQ(pf::chipPaths(std::nullopt, "", std::nullopt), pf::Json::object());
  EXPECT_EQ(pf::chipPaths(std::nullopt, "", "/x/a.step"), (pf::Json{{"step", "/x/a.step"}}));
}

TEST(ChipLibraryDir, LastLibraryFileHoldsThePathAsGiven) {
  TempDir tmp("last");
  fs::path file = tmp.path() / "last-library";
  ASSERT_TRUE(pf::writeLastLibrary("examples/library/U1/", file));
  EXPECT_EQ(*pf::readFile(file), "examples/library/U1/");
  // The second path is shorter than the first, so an exact match proves that the file is replaced,
  // with no old tail left behind.
  ASSERT_TRUE(pf::writeLastLibrary("/other", file));
  EXPECT_EQ(*pf::readFile(file), "/other");
  // The parent directory does not exist and is not created, so the write reports failure.
  EXPECT_FALSE(pf::writeLastLibrary("/x", tmp.path() / "missing" / "file"));
}
