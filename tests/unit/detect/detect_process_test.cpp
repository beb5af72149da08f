// `detect` as a librarian runs it: the real executable over chip directories
// made from the repo's KiCad models and footprints, through the real bundled
// conversion service. The clean chips pass every check; each directory with
// one planted fault fails exactly the check that names it; a batch goes on
// past broken input and sums up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <TDF_LabelSequence.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/json.h"
#include "common/process.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_document.h"
#include "pipeline/step_cache.h"

namespace fs = std::filesystem;
using pf::Json;

namespace {

// Fixture paths are built from this compile-time root, so the tests run the same from whatever
// working directory they start in.
const fs::path kSource = PINFORGE_SOURCE_DIR;

// The code keeps its -1 when the program could not be started at all. No test expects -1, so a
// missing binary shows up as a failed exit code check.
struct DetectRun {
  int code = -1;
  std::string out, err;
};

// Puts the executable and the subcommand ahead of the caller's arguments and waits for the run to
// end. Tests steer the child through environment variables set in this process before the call.
DetectRun detect(std::vector<std::string> args) {
  args.insert(args.begin(), {PINFORGE_BIN, "detect"});
  auto r = pf::runProcess(args);
  DetectRun run;
  if (!r) return run;
  // The raw wait status has to be unpacked before it can be compared with an exit code. A child
  // killed by a signal is reported the way a shell does it, so signal 11 gives 139 and a crash
  // cannot pass for the plain 1 of a failed check.
  run.code = WIFEXITED(r->status) ? WEXITSTATUS(r->status) : 128 + WTERMSIG(r->status);
  run.out = r->out;
  run.err = r->err;
  return run;
}

// A final newline adds no empty entry, so with --json the number of lines equals the number of
// reports printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An unreadable file gives the same empty string as an empty one. Callers notice it later, when
// the text does not parse or lacks what they look for.
std::string slurp(const fs::path& p) { return pf::readFile(p).value_or(""); }

// ASSERT needs a function returning void, and it leaves only this function. The test is marked
// failed, but the caller carries on with its next statement.
void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(pf::writeFileAtomic(p, text)); }

// A chip directory from tests/fixtures/detect/chips.json, named `mpn`.
fs::path makeChip(const fs::path& root, const std::string& chip, const std::string& mpn) {
  // Parsed on the first call and shared by all later ones, so it must stay unchanged. That is why
  // the manifest below is edited in a copy.
  static const Json chips = pf::parseJson(slurp(kSource / "tests/fixtures/detect/chips.json")).value_or(Json());
  const Json& c = chips[chip];
  fs::path dir = root / mpn;
  fs::create_directories(dir);
  // The files are renamed after the directory, which lets tests build their paths from the mpn
  // alone. copy_file throws when the target exists, so an mpn can be used once under a given root.
  fs::copy_file(kSource / "tests/fixtures/step" / c["step"].get<std::string>(), dir / (mpn + ".step"));
  fs::copy_file(kSource / "tests/fixtures/kicad_mod" / c["footprint"].get<std::string>(), dir / (mpn + ".kicad_mod"));
  Json info = c["info"];
  info["mpn"] = mpn;
  put(dir / "info.json", info.dump(2));
  return dir;
}

// The STEP's millimetre unit declared as inches: every length reads 25.4 times too large.
std::string inInches(std::string step) {
  // Captures the entity number of the millimetre unit, because the rest of the STEP file refers to
  // the unit by that number.
  static const std::regex mm(R"((#\d+) = \( LENGTH_UNIT\(\) NAMED_UNIT\(\*\) SI_UNIT\(\.MILLI\.,\.METRE\.\) \);)");
  std::smatch m;
  // With no such unit in the text the result is empty, and the caller would write an empty model.
  if (!std::regex_search(step, m, mm)) return "";
  const std::string id = m[1];
  // The inch takes over the old entity number, so existing references now lead to it without being
  // edited. The three helper entities use high numbers that must not occur in the fixture.
  // Coordinates stay as written: a body length of 4.9 is now read as 4.9 × 25.4 = 124.46 mm.
  std::string inch = id + " = ( CONVERSION_BASED_UNIT('INCH',#990001) LENGTH_UNIT() NAMED_UNIT(#990002) );\n"
                     "#990001 = LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#990003);\n"
                     "#990002 = DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
                     "#990003 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );";
  return step.replace(m.position(0), m.length(0), inch);
}

// The model placed in an assembly turned so its top faces +Y.
void writeLyingOnItsSide(const fs::path& from, const fs::path& to) {
  auto step = pf::meshcast::readStepFile(from.string());
  ASSERT_TRUE(step) << step.message();
  auto tool = XCAFDoc_DocumentTool::ShapeTool(step->doc->Main());
  TDF_LabelSequence roots;
  // The roots are collected before the assembly is created, so the sequence holds the loaded model
  // and not the new label. Its index starts at 1.
  tool->GetFreeShapes(roots);
  gp_Trsf turn;
  // A turn of -90° about X maps (x, y, z) to (x, z, -y), so the top direction (0, 0, 1) becomes
  // (0, 1, 0).
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), -M_PI / 2);
  // The empty label becomes an assembly once a component is added to it. The model's own geometry
  // is untouched, and the turn lives only in the component's location, so the detector has to
  // apply placements to see it.
  TDF_Label assy = tool->NewShape();
  tool->AddComponent(assy, roots.Value(1), TopLoc_Location(turn));
  // Rebuilds the assembly's compound from its components, so it has to run after AddComponent and
  // before the file is written.
  tool->UpdateAssemblies();
  ASSERT_TRUE(pf::meshcast::writeStepFile(step->doc, to.string()));
  pf::meshcast::closeXcafDocument(step->doc);
}

// Every y coordinate of the footprint negated: a footprint mirrored top to bottom.
std::string mirroredInY(const std::string& mod) {
  // Matches a keyword with its first two numbers. A third one, such as the angle in (at 1 2 90),
  // lies outside the match and is copied unchanged, as are sizes and drills.
  static const std::regex xy(R"(\((at|start|end|center|mid|xy) (-?[0-9.]+) (-?[0-9.]+))");
  std::string out;
  // Marks the end of the previous match. Each round copies the text between the matches as it
  // stands, then the rewritten coordinate.
  auto last = mod.cbegin();
  for (std::sregex_iterator it(mod.begin(), mod.end(), xy), end; it != end; ++it) {
    const auto& m = *it;
    out.append(last, m[0].first);
    std::string y = m[3];
    // The sign is flipped in the text, which keeps the digits exactly as written: 1.905 becomes
    // -1.905 and back. A plain 0 becomes -0, which still reads as zero.
    y = y[0] == '-' ? y.substr(1) : "-" + y;
    out += "(" + m[1].str() + " " + m[2].str() + " " + y;
    last = m[0].second;
  }
  // Copies what follows the last match, or the whole text when nothing matched.
  out.append(last, mod.cend());
  return out;
}

// Keyed by check id, so two reports can be compared whole whatever order their checks come in.
std::map<std::string, std::string> statuses(const Json& report) {
  std::map<std::string, std::string> out;
  for (const Json& c : report["checks"]) out[c["id"]] = c["status"];
  return out;
}

// Warnings and skipped checks are left out. Tests compare the whole set, so one unexpected failure
// breaks them just as a missing one does.
std::set<std::string> failing(const Json& report) {
  std::set<std::string> out;
  for (const auto& [id, status] : statuses(report))
    if (status == "fail") out.insert(id);
  return out;
}

// The chip directories are built once for the suite and then only read by the tests. A test that
// needs other chips makes them in its own subdirectory of root_, which keeps them out of all() and
// its counts.
class DetectProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("pf-detect-" + std::to_string(getpid()));
    fs::create_directories(root_ / "lib");
    // Keeps the cache inside the temporary tree, so runs start without entries left by earlier
    // ones and the teardown removes it too.
    setenv("NARVO_STEP_CACHE", (root_ / "cache").c_str(), 1);
    // The tests search the output for exact phrases, which colour codes would split.
    setenv("NO_COLOR", "1", 1);
    const fs::path lib = root_ / "lib";
    // The order matters, because several tests take good_[0] to be the SOIC-8.
    for (const char* chip : {"SOIC-8", "QFN-32", "DIP-8", "SOT-23"}) good_.push_back(makeChip(lib, chip, chip).string());

    fs::path inches = makeChip(lib, "SOIC-8", "SOIC8-INCHES");
    put(inches / "SOIC8-INCHES.step", inInches(slurp(inches / "SOIC8-INCHES.step")));
    fs::path side = makeChip(lib, "SOIC-8", "SOIC8-YUP");
    // Reads the untouched fixture and overwrites the copy that makeChip placed, so the manifest
    // and the footprint stay right and only the model is turned.
    writeLyingOnItsSide(kSource / "tests/fixtures/step/SOIC-8_3.9x4.9mm_P1.27mm.step", side / "SOIC8-YUP.step");
    fs::path mirrored = makeChip(lib, "SOIC-8", "SOIC8-MIRRORED");
    put(mirrored / "SOIC8-MIRRORED.kicad_mod", mirroredInY(slurp(mirrored / "SOIC8-MIRRORED.kicad_mod")));
    fs::path pins = makeChip(lib, "SOIC-8", "SOIC8-PINCOUNT");
    Json info = pf::parseJson(slurp(pins / "info.json")).value_or(Json());
    // The package has eight pins, so 14 disagrees with the model while the rest of the manifest
    // still fits.
    info["pin_count"] = 14;
    put(pins / "info.json", info.dump(2));
    // Each directory is paired with the full set of checks it must fail. The mirrored footprint
    // needs two, since moving the pads also moves pad 1 off pin 1. Tests reach the entries by
    // position: index 2 is the mirrored one.
    faults_ = {{inches.string(), {"body_size"}},
               {side.string(), {"up_axis"}},
               {mirrored.string(), {"pins_over_pads:kicad", "pin1:kicad"}},
               {pins.string(), {"pin_count"}}};

    fs::path noStep = makeChip(lib, "SOIC-8", "NOSTEP");
    fs::remove(noStep / "NOSTEP.step");
    fs::path broken = makeChip(lib, "SOIC-8", "BROKEN");
    // The first line is a genuine STEP opening, so the file exists and looks right until it is
    // actually read.
    put(broken / "BROKEN.step", "ISO-10303-21;\nHEADER;\nthis is not a model\n");
    fs::path badFootprint = makeChip(lib, "SOIC-8", "BADFP");
    put(badFootprint / "BADFP.kicad_mod", "(footprint \"BADFP\" (pad \"1\" smd rect (at 1 2");
    // Index 0 has no model, 1 has an unreadable model and 2 has a footprint cut off in mid-pad.
    // The batch test relies on these positions.
    bad_ = {{noStep.string(), {"step"}}, {broken.string(), {"step"}}, {badFootprint.string(), {"footprint:kicad"}}};
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // Four clean chips, the example, four faults and three broken inputs make 12 directories. The
  // example must directly follow the clean ones, because the batch test finds it at index
  // good_.size().
  static std::vector<std::string> all() {
    std::vector<std::string> dirs = good_;
    dirs.push_back((kSource / "examples/library/SN65HVD230DR").string());
    for (const auto& [d, ids] : faults_) dirs.push_back(d);
    for (const auto& [d, ids] : bad_) dirs.push_back(d);
    return dirs;
  }

  // The state is static because GoogleTest creates a new fixture object for each test, while the
  // suite setup runs once without an object.
  static inline fs::path root_;
  static inline std::vector<std::string> good_;
  static inline std::vector<std::pair<std::string, std::set<std::string>>> faults_, bad_;
};

// One JSON line per chip, in the order given; clean chips pass, faults fail
// exactly their check, broken input fails the chip and the batch goes on.
TEST_F(DetectProcess, BatchReportsEveryChipWithItsFailingChecks) {
  const auto dirs = all();
  std::vector<std::string> args = dirs;
  // With two jobs a later chip can finish before an earlier one, so the order check below has
  // something to prove.
  args.insert(args.end(), {"--json", "--jobs", "2"});
  DetectRun r = detect(args);
  EXPECT_EQ(r.code, 1) << r.err;
  auto out = lines(r.out);
  // Has to stop the test on a mismatch, since the loop below uses one index for both vectors.
  ASSERT_EQ(out.size(), dirs.size()) << r.out << r.err;
  std::map<std::string, Json> byDir;
  for (size_t i = 0; i < out.size(); ++i) {
    auto report = pf::parseJson(out[i]);
    ASSERT_TRUE(report && report->is_object()) << out[i];
    EXPECT_EQ((*report)["dir"], dirs[i]);
    byDir[dirs[i]] = *report;
  }
  // The example's Eagle package is drawn turned by 90°: it fits only turned, which warns.
  const std::set<std::string> turned = {"pins_over_pads:fusion", "pin1:fusion"};
  // The extra round takes in the example at index 4.
  for (size_t i = 0; i < good_.size() + 1; ++i) {
    const Json& rep = byDir[dirs[i]];
    const bool example = i == good_.size();
    EXPECT_EQ(rep["status"], example ? "warn" : "pass") << dirs[i];
    for (const auto& [id, status] : statuses(rep)) {
      // The two turned checks must warn. A pass there would mean the turn went unnoticed.
      if (example && turned.count(id)) EXPECT_EQ(status, "warn") << id;
      else EXPECT_TRUE(status == "pass" || status == "skip") << dirs[i] << " " << id << " " << status;
    }
    EXPECT_TRUE(rep["step_meta_available"].get<bool>());
    // The loop above also accepts skipped checks. These seven must really have run and passed, and
    // a check absent from the report reads as an empty status and fails here too.
    for (const char* id : {"pin_count", "body_size", "up_axis", "pitch", "exposed_pad", "pins_over_pads:kicad",
                           "pins_over_pads:stock"})
      EXPECT_EQ(statuses(rep)[id], "pass") << dirs[i] << " " << id;
  }
  for (const auto& [dir, ids] : faults_) EXPECT_EQ(failing(byDir[dir]), ids) << dir;
  for (const auto& [dir, ids] : bad_) {
    EXPECT_EQ(failing(byDir[dir]), ids) << dir;
    EXPECT_EQ(byDir[dir]["status"], "fail");
  }
  // Each check carries its members, and the details say what was compared.
  for (const Json& c : byDir[faults_[2].first]["checks"]) {
    for (const char* k : {"id", "status", "expected", "found", "detail"}) EXPECT_TRUE(c.contains(k)) << c;
    if (c["id"] == "pins_over_pads:kicad") {
      // Pins 1 to 4 run down one side at a pitch of 1.27 mm, so y = -1.905, -0.635, 0.635 and
      // 1.905. Negating y puts pad 1 at 1.905, where pin 4 is.
      EXPECT_NE(c["detail"].get<std::string>().find("pad 1 lies under pin 4"), std::string::npos) << c;
    }
  }
  const Json& broken = byDir[bad_[1].first];
  EXPECT_NE(broken["checks"][0]["detail"].get<std::string>().find("detection failed"), std::string::npos) << broken;
  EXPECT_NE(byDir[bad_[0].first]["checks"][0]["detail"].get<std::string>().find("no .step file in"), std::string::npos);
}

TEST_F(DetectProcess, ExampleChipPrintsATableAndPassesWithAWarning) {
  DetectRun r = detect({(kSource / "examples/library/SN65HVD230DR").string()});
  // A warning leaves the exit code at 0; a failed check makes it 1.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
  // The space after each id is part of the match. Without it, "pin_count" would also be satisfied
  // by a row for pin_count:kicad.
  for (const char* row : {"OK:   pass  pin_count ", "OK:   pass  body_size ", "OK:   pass  up_axis ",
                          "OK:   pass  pins_over_pads:kicad ", "OK:   pass  pin1:kicad ",
                          "OK:   pass  pins_over_pads:stock "})
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  // Passing rows go to stdout, while warnings go to stderr with a Hint prefix.
  EXPECT_NE(r.err.find("Hint:   warn  pins_over_pads:fusion  8/8 pads over contacts; pad 1 under pin 1; only with the "
                       "footprint turned 90° clockwise"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("OK: detect: 1 chip(s) — 0 pass, 1 warn, 0 fail"), std::string::npos) << r.out;
}

TEST_F(DetectProcess, MirroredFootprintFailsAndNamesTheCheck) {
  DetectRun r = detect({faults_[2].first});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR:   fail  pins_over_pads:kicad "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: a check failed"), std::string::npos) << r.err;
}

// A manifest that is there but cannot be read fails the chip with the reason;
// only a missing one is "no manifest".
TEST_F(DetectProcess, AManifestThatCannotBeReadFailsItsOwnCheck) {
  const fs::path lib = root_ / "manifests";
  fs::path truncated = makeChip(lib, "SOIC-8", "TRUNCATED");
  // The text breaks off inside a key, after a pin count and body sizes that are wrong for a
  // SOIC-8. If values from before the break were used, pin_count or body_size would fail as well,
  // and the exact set below would show it.
  put(truncated / "info.json", R"({"mpn": "TRUNCATED", "pin_count": 14, "body_dims_mm": [99, 99, 99], "pack)");
  fs::path none = makeChip(lib, "SOIC-8", "NOMANIFEST");
  fs::remove(none / "info.json");
  DetectRun r = detect({truncated.string(), none.string(), "--json"});
  EXPECT_EQ(r.code, 1) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out << r.err;
  Json bad = pf::parseJson(out[0]).value_or(Json()), missing = pf::parseJson(out[1]).value_or(Json());
  EXPECT_EQ(bad["status"], "fail");
  EXPECT_EQ(failing(bad), std::set<std::string>{"manifest"});
  EXPECT_EQ(bad["checks"][0]["detail"].get<std::string>().rfind((truncated / "info.json").string() +
                                                                     " is not valid JSON: parse error at line 1",
                                                                 0),
            0u)
      << bad["checks"][0];
  // A skipped check does not lower the result, so the chip without a manifest still passes.
  EXPECT_EQ(statuses(missing)["manifest"], "skip");
  EXPECT_EQ(missing["checks"][0]["detail"], "no manifest");
  EXPECT_EQ(missing["status"], "pass");
}

// A chip file that is a device, a FIFO or far too large is refused before it
// is read: that chip fails its check and the batch goes on.
TEST_F(DetectProcess, ChipFilesThatAreNotPlainFilesFailTheirChipOnly) {
  const fs::path lib = root_ / "odd";
  fs::path zero = makeChip(lib, "SOIC-8", "ZERO");
  fs::remove(zero / "ZERO.step");
  // This device never reports an end of file, so reading it to the end would not finish.
  fs::create_symlink("/dev/zero", zero / "ZERO.step");
  fs::path fifo = makeChip(lib, "SOIC-8", "FIFO");
  fs::remove(fifo / "FIFO.step");
  // Opening a FIFO for reading blocks until a writer appears, and none does here. The file type
  // therefore has to be checked before the open, or the run would hang.
  ASSERT_EQ(mkfifo((fifo / "FIFO.step").c_str(), 0600), 0);
  fs::path huge = makeChip(lib, "SOIC-8", "HUGE");
  // One byte over the limit, so the test sits right on the boundary.
  fs::resize_file(huge / "HUGE.step", pf::kMaxChipFileBytes + 1);  // sparse: no disk is used
  fs::path fifoFootprint = makeChip(lib, "SOIC-8", "FIFOFP");
  fs::remove(fifoFootprint / "FIFOFP.kicad_mod");
  ASSERT_EQ(mkfifo((fifoFootprint / "FIFOFP.kicad_mod").c_str(), 0600), 0);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {zero, "step"}, {fifo, "step"}, {huge, "step"}, {fifoFootprint, "footprint:kicad"}};
  // The clean chip goes first, which shifts the cases by one: cases[i] is reported in out[i + 1].
  std::vector<std::string> args = {good_[0]};
  for (const auto& [dir, check] : cases) args.push_back(dir.string());
  args.insert(args.end(), {"--json", "--jobs", "2"});
  DetectRun r = detect(args);
  EXPECT_EQ(r.code, 1) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), cases.size() + 1) << r.out << r.err;
  EXPECT_EQ(pf::parseJson(out[0]).value_or(Json())["status"], "pass") << out[0];
  for (size_t i = 0; i < cases.size(); ++i) {
    Json report = pf::parseJson(out[i + 1]).value_or(Json());
    SCOPED_TRACE(cases[i].first.string());
    EXPECT_EQ(failing(report), std::set<std::string>{cases[i].second}) << out[i + 1];
  }
  // The message has to name the actual size of the file, not just that it is over the limit.
  const std::string tooLarge = std::to_string(pf::kMaxChipFileBytes + 1) + " bytes, more than the ";
  EXPECT_NE(out[1].find("read STEP: not a regular file"), std::string::npos) << out[1];
  EXPECT_NE(out[2].find("read STEP: not a regular file"), std::string::npos) << out[2];
  EXPECT_NE(out[3].find("read STEP: " + tooLarge), std::string::npos) << out[3];
  EXPECT_NE(out[4].find("not a regular file"), std::string::npos) << out[4];
}

TEST_F(DetectProcess, BatchSummaryCountsChipsAndChecks) {
  const auto dirs = all();
  DetectRun r = detect(dirs);
  EXPECT_EQ(r.code, 1);
  // The seven failures are the four planted faults and the three broken inputs, out of 12 chips.
  std::string head = "OK: detect: " + std::to_string(dirs.size()) + " chip(s) — 4 pass, 1 warn, " +
                     std::to_string(faults_.size() + bad_.size()) + " fail";
  EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
  // pin_count and pin_count:<source> together: the manifest fault fails one, the broken chips add none.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(OK:   pin_count\s+30\s+0\s+1\s+0)"))) << r.out;
  // The third column counts failures: the directory without a model and the one with an unreadable
  // model. The zeros show that chips whose model loads add no step row of their own.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(OK:   step\s+0\s+0\s+2\s+0)"))) << r.out;
  EXPECT_NE(r.err.find("Error: " + std::to_string(faults_.size() + bad_.size()) + " of " +
                       std::to_string(dirs.size()) + " chips failed a check"),
            std::string::npos)
      << r.err;
}

// The detection alone: a cold run meshes nothing and leaves no GLB, only the
// step metadata; a GLB already in the cache (with its metadata inside) is used
// as it is, without the service. Each footprint pad carries the contact it
// lies over, laid in the model's frame.
TEST_F(DetectProcess, DetectsWithoutMeshingAndUsesACachedGlb) {
  // A fresh cache directory is needed, because the shared one may already hold this model from
  // another test.
  const fs::path cache = root_ / "cache-no-mesh";
  setenv("NARVO_STEP_CACHE", cache.c_str(), 1);
  DetectRun cold = detect({good_[0], "--json"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  auto first = pf::parseJson(cold.out);
  ASSERT_TRUE(first) << cold.out;
  EXPECT_FALSE((*first)["glb_cache_hit"].get<bool>());
  // The key is computed from the model's bytes, so the test can work out the cache file names
  // itself.
  const std::string key = pf::contentKey(slurp(fs::path(good_[0]) / "SOIC-8.step"));
  EXPECT_FALSE(fs::exists(cache / (key + ".glb")));
  ASSERT_TRUE(fs::exists(cache / (key + ".step-meta.json")));

  // Stays null if the check is missing from the report. A null has size 0, so the count below
  // catches that as well.
  Json pads;
  for (const Json& c : (*first)["checks"])
    if (c["id"] == "pins_over_pads:kicad") pads = c["found"]["pads_mm"];
  ASSERT_EQ(pads.size(), 8u) << pads;
  std::set<int> contacts;
  for (const Json& p : pads) {
    ASSERT_TRUE(p["contact"].is_number_integer()) << p;
    // Eight pads giving eight different contacts means that no two pads were assigned to the same
    // one.
    contacts.insert(p["contact"].get<int>());
    EXPECT_LT(p["min"][0].get<double>(), p["max"][0].get<double>()) << p;
    EXPECT_LT(p["min"][1].get<double>(), p["max"][1].get<double>()) << p;
    // Pads and contacts share the frame: pad "n" lies over contact n here.
    EXPECT_EQ(p["number"], std::to_string(p["contact"].get<int>())) << p;
  }
  EXPECT_EQ(contacts.size(), 8u);

  // A converted GLB carrying its metadata, as the page's conversion leaves it.
  auto converted = pf::meshcast::convertStepToGlb((fs::path(good_[0]) / "SOIC-8.step").string(),
                                                  (cache / (key + ".glb")).string(), false);
  ASSERT_TRUE(converted) << converted.message();
  // With the separate file gone, the metadata inside the GLB is the only copy left in the cache,
  // so the second run has to take it from there.
  fs::remove(cache / (key + ".step-meta.json"));
  // Points the service at a local port where no converter is expected to answer. Should the second
  // run try to convert, it would fail instead of quietly succeeding.
  setenv("MESHCAST_SERVICE_API", "http://127.0.0.1:9", 1);
  DetectRun warm = detect({good_[0], "--json"});
  unsetenv("MESHCAST_SERVICE_API");
  // The environment is restored before the assertions on the second run. A failed ASSERT leaves
  // the test at once, and later tests in this process would otherwise inherit these settings.
  setenv("NARVO_STEP_CACHE", (root_ / "cache").c_str(), 1);
  ASSERT_EQ(warm.code, 0) << warm.out << warm.err;
  auto second = pf::parseJson(warm.out);
  ASSERT_TRUE(second) << warm.out;
  EXPECT_TRUE((*second)["glb_cache_hit"].get<bool>());
  EXPECT_GT((*second)["glb_meshes"].get<int>(), 0);
  // Both routes to the metadata must lead to the same verdicts, check by check.
  EXPECT_EQ(statuses(*second), statuses(*first));
}

// CI output: --only-failing prints the failing chips alone, each with its
// failing and warning checks; --junit writes one case per chip and one failure
// per failing check, valid against the JUnit format GitLab documents.
TEST_F(DetectProcess, OnlyFailingAndJunitForCi) {
  const fs::path junit = root_ / "detect.xml";
  // One chip that passes, two that fail and one that only warns, which gives the counts 1, 1 and 2
  // below.
  const std::vector<std::string> dirs = {good_[0], faults_[2].first, bad_[0].first,
                                         (kSource / "examples/library/SN65HVD230DR").string()};
  std::vector<std::string> args = dirs;
  args.insert(args.end(), {"--only-failing", "--junit", junit.string()});
  DetectRun r = detect(args);
  EXPECT_EQ(r.code, 1) << r.err;
  // The colon and the space make this the heading of one chip. SOIC8-MIRRORED does not match, as
  // it has no hyphen before the 8.
  EXPECT_EQ(r.out.find("SOIC-8: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SN65HVD230DR: "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("SOIC8-MIRRORED: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NOSTEP: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("OK:   pass  "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("ERROR:   fail  pins_over_pads:kicad "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("OK: detect: 4 chip(s) — 1 pass, 1 warn, 2 fail"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK: JUnit: " + junit.string()), std::string::npos) << r.out;

  const std::string xml = slurp(junit);
  // Counts occurrences that do not overlap, going on after the end of each hit.
  auto count = [&xml](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = xml.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("<testcase "), dirs.size()) << xml;
  EXPECT_EQ(count("<failure "), 3u) << xml;  // pins_over_pads:kicad and pin1:kicad, step
  // This attribute counts failed chips, so it is 2, while the file holds three failure elements
  // because the mirrored chip fails two checks.
  EXPECT_NE(xml.find("<testsuites name=\"narvo-pinforge detect\" tests=\"4\" failures=\"2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("classname=\"detect.SOIC\" name=\"SOIC8-MIRRORED\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("type=\"pins_over_pads:kicad\""), std::string::npos) << xml;
  // A warning is written as output of its case, not as a failure, so the example chip still counts
  // as passed.
  EXPECT_NE(xml.find("<system-out>warn pins_over_pads:fusion: "), std::string::npos) << xml;
  auto lint = pf::runProcess({"xmllint", "--noout", "--schema",
                              (kSource / "tests/fixtures/junit/gitlab-junit.xsd").string(), junit.string()});
  // This stands last, so all the checks above have run even where the tool is absent.
  if (!lint) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  EXPECT_EQ(lint->status, 0) << lint->err;
}

// KiCad's own footprint/model pairs on which detection once went wrong
// (tests/fixtures/kicad_pairs): each laid out as a chip with the manifest a
// librarian would write from the name (pins, an exposed pad, and length ×
// width only). The library is right on all but two: the BGA's model carries
// 84 of its 484 balls, and the Kelvin shunt's model draws each end as one
// terminal where the footprint has a force and a sense pad.
struct PairCase {
  // Names the two fixture files without their extension, and also serves as the directory name and
  // the mpn.
  const char* stem;
  int pins;                      // 0: the manifest gives none
  std::vector<double> plan;      // length × width from the name, or none
  std::set<std::string> fails;   // the checks a real library fault fails
  bool ep = false;               // the name says "1EP"
};

TEST(KicadPairs, DetectPassesWhereTheLibraryIsRight) {
  const std::vector<PairCase> cases = {
      {"PinHeader_1x13_P2.54mm_Vertical_SMD_Pin1Left", 13, {}, {}},
      {"TO-220-2_Vertical", 0, {}, {}},
      {"D_SOD-110", 0, {}, {}},
      {"R_0603_1608Metric_Pad0.98x0.95mm_HandSolder", 0, {}, {}},
      {"DIP-22_W7.62mm_Socket", 22, {}, {}},
      {"TO-39-2_Window", 0, {}, {}},
      {"Bosch_LGA-8_2x2.5mm_P0.65mm_ClockwisePinNumbering", 8, {2, 2.5}, {}},
      {"MFSOP6-4_4.4x3.6mm_P1.27mm", 0, {4.4, 3.6}, {}},
      {"LGA-14_3x2.5mm_P0.5mm_LayoutBorder3x4y", 14, {3, 2.5}, {}},
      {"Texas_S-PVSON-N10", 10, {}, {}},
      {"D_MiniMELF", 0, {}, {}},
      {"D_MELF", 0, {}, {}},
      {"WSON-16_3.3x1.35_P0.4mm", 16, {}, {}},
      {"LGA-8_3x5mm_P1.25mm", 8, {3, 5}, {}},
      {"SSO-4_6.7x5.1mm_P2.54mm_Clearance8mm", 4, {6.7, 5.1}, {}},
      {"TO-252-2_TabPin1", 0, {}, {}},
      {"SW_DIP_SPSTx06_Slide_9.78x17.42mm_W7.62mm_P2.54mm", 12, {}, {}},
      {"QSOP-16_3.9x4.9mm_P0.635mm", 16, {3.9, 4.9}, {}},
      {"DirectFET_MN", 0, {}, {}},
      {"Diode_Bridge_Round_D8.9mm", 4, {}, {}},
      {"R_Shunt_Vishay_WSKW0612", 0, {}, {"pin_count:kicad"}},
      {"D_DO-41_SOD81_P2.54mm_Vertical_KathodeUp", 0, {}, {}},
      {"VSON-8_3.3x3.3mm_P0.65mm_NexFET", 8, {3.3, 3.3}, {}},
      {"D_SOD-523", 0, {}, {}},
      {"TDFN-12_2x3mm_P0.5mm", 12, {2, 3}, {}},
      {"Infineon_PG-HSOF-8-1_ThermalVias", 8, {}, {}},
      {"PinHeader_2x02_P2.54mm_Horizontal", 4, {}, {}},
      {"WQFN-20-1EP_2.5x4.5mm_P0.5mm_EP1x2.9mm", 20, {2.5, 4.5}, {}},
      {"TO-3", 0, {}, {}},
      {"TO-251-2-1EP_Horizontal_TabDown", 0, {}, {}, true},
      {"BGA-484_23.0x23.0mm_Layout22x22_P1.0mm", 484, {23, 23},
       {"pin_count", "pin_count:kicad", "pins_over_pads:kicad"}},
  };
  const fs::path root = fs::temp_directory_path() / ("pf-kicad-pairs-" + std::to_string(getpid()));
  const fs::path from = kSource / "tests/fixtures/kicad_pairs";
  setenv("NARVO_STEP_CACHE", (root / "cache").c_str(), 1);
  setenv("NO_COLOR", "1", 1);
  std::vector<std::string> args;
  for (const PairCase& c : cases) {
    const fs::path dir = root / c.stem;
    fs::create_directories(dir);
    fs::copy_file(from / (std::string(c.stem) + ".step"), dir / (std::string(c.stem) + ".step"));
    fs::copy_file(from / (std::string(c.stem) + ".kicad_mod"), dir / (std::string(c.stem) + ".kicad_mod"));
    Json info = {{"mpn", c.stem}};
    // A value the name does not give is left out of the manifest altogether; writing 0 would claim
    // a part without pins.
    if (c.pins) info["pin_count"] = c.pins;
    if (!c.plan.empty()) info["body_dims_mm"] = c.plan;
    if (c.ep) info["has_ep"] = true;
    put(dir / "info.json", info.dump());
    args.push_back(dir.string());
  }
  args.insert(args.end(), {"--json", "--jobs", "2"});
  DetectRun r = detect(args);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), cases.size()) << r.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto report = pf::parseJson(out[i]);
    ASSERT_TRUE(report) << out[i];
    // Collects the checks that warned or failed with their details, so a failed expectation says
    // why without a second run.
    std::string why;
    for (const Json& c : (*report)["checks"])
      if (c["status"] != "pass" && c["status"] != "skip") why += "\n  " + c["id"].get<std::string>() + ": " + c["detail"].get<std::string>();
    EXPECT_EQ(failing(*report), cases[i].fails) << cases[i].stem << why;
    // The status must be exactly pass when no failure is expected. A footprint that fits only when
    // turned would warn, and that breaks the test too.
    EXPECT_EQ((*report)["status"], cases[i].fails.empty() ? "pass" : "fail") << cases[i].stem << why;
    // Holds for the two faulty pairs as well: missing balls or merged terminals must not confuse
    // the direction of the top.
    EXPECT_EQ((*report)["detection"]["up_axis"], "+Z") << cases[i].stem;
  }
  fs::remove_all(root);
}

}  // namespace
