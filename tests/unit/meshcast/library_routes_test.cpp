// Footprint-library URLs: name confinement (in-process) and the routes over
// the installed KiCad library (real service).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "meshcast/library_paths.h"
#include "service_harness.h"

namespace fs = std::filesystem;
using meshcast_test::ServiceProcess;
using pf::meshcast::LibraryRoots;

namespace {

// Each test gets a fresh tree with one footprint library, one model library and a directory beside
// them that neither root covers. Two symbolic links inside the footprint root lead out to that
// directory, so a path can look confined by its name and still end elsewhere.
class LibraryTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's trees.
    root = fs::temp_directory_path() / ("meshcast-lib-" + std::to_string(getpid()));
    // A leftover tree from an earlier run with the same process id would make create_symlink
    // throw, as the link would already exist.
    fs::remove_all(root);
    fs::create_directories(root / "fp" / "Good.pretty");
    fs::create_directories(root / "models" / "Good.3dshapes");
    fs::create_directories(root / "outside");
    ASSERT_TRUE(pf::writeFileAtomic(root / "fp/Good.pretty/A.kicad_mod", "(footprint \"A\")"));
    ASSERT_TRUE(pf::writeFileAtomic(root / "models/Good.3dshapes/A.step", "ISO-10303-21;"));
    ASSERT_TRUE(pf::writeFileAtomic(root / "outside/secret.kicad_mod", "secret"));
    // The name is well formed and lies in a real library; only following the link shows that the
    // file is outside.
    fs::create_symlink(root / "outside/secret.kicad_mod", root / "fp/Good.pretty/escape.kicad_mod");
    // Here the library directory itself is the link, so the file below it is an ordinary one.
    fs::create_directory_symlink(root / "outside", root / "fp/Link.pretty");
    // The footprint root comes first and the model root second; swapped, each route would search
    // the other's tree.
    roots = {root / "fp", root / "models"};
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  LibraryRoots roots;
};

// Three outcomes are told apart: 200 with the file, 404 for an acceptable name that has no file or
// the wrong extension, and 400 for a name that is malformed or leads out of its tree. Leaving out
// the directory suffix works for footprints but not for models, so /models/Good/A.step is a 404.
TEST_F(LibraryTree, NamesResolveOnlyInsideTheirTree) {
  const struct {
    // The target is still as sent, with its query and percent escapes: "Go%6Fd" must decode to
    // "Good" before the lookup, and an encoded slash must not slip in as a separator.
    const char* target;
    int status;
    const char* file;  // expected file below root, for 200
  } cases[] = {
      {"/footprints/Good.pretty/A.kicad_mod", 200, "fp/Good.pretty/A.kicad_mod"},
      {"/footprints/Good/A.kicad_mod", 200, "fp/Good.pretty/A.kicad_mod"},
      {"/footprints/Good.pretty/A.kicad_mod?cb=1", 200, "fp/Good.pretty/A.kicad_mod"},
      {"/footprints/Go%6Fd.pretty/A.kicad_mod", 200, "fp/Good.pretty/A.kicad_mod"},
      {"/models/Good.3dshapes/A.step", 200, "models/Good.3dshapes/A.step"},
      {"/footprints/Good.pretty/Missing.kicad_mod", 404, nullptr},
      {"/footprints/Good.pretty/A.step", 404, nullptr},
      {"/models/Good/A.step", 404, nullptr},
      {"/footprints/../outside/secret.kicad_mod", 400, nullptr},
      {"/footprints/Good.pretty/../../outside/secret.kicad_mod", 400, nullptr},
      {"/footprints/..%2Foutside/secret.kicad_mod", 400, nullptr},
      {"/footprints/%2E%2E/secret.kicad_mod", 400, nullptr},
      {"/footprints/Good.pretty/%2Fetc%2Fpasswd", 400, nullptr},
      {"//footprints//etc/passwd.kicad_mod", 404, nullptr},
      {"/footprints//etc/passwd.kicad_mod", 400, nullptr},
      {"/footprints/Good.pretty/A%2.kicad_mod", 400, nullptr},
      {"/footprints/Good.pretty/A%00.kicad_mod", 400, nullptr},
      {"/footprints/Good.pretty/escape.kicad_mod", 400, nullptr},
      {"/footprints/Link.pretty/secret.kicad_mod", 400, nullptr},
      {"/models/Good.3dshapes/..%2F..%2Ffp%2FGood.pretty%2FA.step", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto f = pf::meshcast::resolveLibraryTarget(roots, c.target);
    EXPECT_EQ(f.status, c.status) << f.message;
    if (c.file) {
      // Both sides are made canonical because the temporary directory may itself be reached
      // through a link, which would make equal files differ as text.
      EXPECT_EQ(fs::weakly_canonical(f.path), fs::weakly_canonical(root / c.file));
    } else {
      // A refusal has to say why, whichever of the two statuses it has.
      EXPECT_FALSE(f.message.empty());
    }
  }
}

TEST_F(LibraryTree, ModelRouteServesStepBytesFromTheModelTree) {
  std::string soic = meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step");
  // Real model bytes are used so that the comparison below covers a whole file, not just a short
  // line of text.
  ASSERT_TRUE(pf::writeFileAtomic(root / "models/Good.3dshapes/SOIC-8.step", soic));
  // The roots reach the service through its environment, which is fixed at start, so the variables
  // are set here and not afterwards.
  ServiceProcess service({}, {{"KICAD6_3DMODEL_DIR", (root / "models").string()},
                              {"KICAD6_FOOTPRINT_DIR", (root / "fp").string()}});
  ASSERT_TRUE(service.started());
  auto r = service.get("/models/Good.3dshapes/SOIC-8.step");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, soic);
  // A missing header becomes an empty string and fails the comparison instead of being read from
  // an empty optional.
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/step");
  EXPECT_EQ(service.get("/footprints/Good/A.kicad_mod").body, "(footprint \"A\")");
  EXPECT_EQ(meshcast_test::rawGet(service.port(), "/footprints/Good.pretty/escape.kicad_mod").status, 400);
}

TEST(LibraryRoutes, StockKicadFootprintInBothUrlForms) {
  // The test needs the system's KiCad library and is skipped, not failed, on a machine without it.
  if (!fs::exists("/usr/share/kicad/footprints/Package_SO.pretty")) GTEST_SKIP() << "kicad-footprints not installed";
  ServiceProcess service({}, {{"KICAD6_FOOTPRINT_DIR", ""}});
  ASSERT_TRUE(service.started());
  auto a = service.get("/footprints/Package_SO.pretty/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("SOIC-8_3.9x4.9mm_P1.27mm"), std::string::npos);
  EXPECT_NE(a.body.find("(pad \"1\""), std::string::npos);
  auto b = service.get("/footprints/Package_SO/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod");
  EXPECT_EQ(b.status, 200);
  // Equal bodies show that the short form leads to the same file as the form with ".pretty".
  EXPECT_EQ(b.body, a.body);

  auto missing = service.get("/footprints/Package_SO.pretty/NO-SUCH-PART.kicad_mod");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.body.empty());
  // The answer to a missing part should be a brief message, not a page.
  EXPECT_LT(missing.body.size(), 200u);

  // Raw targets, exactly as an attacker would send them.
  for (const char* target : {"/footprints/../../../../etc/passwd",
                             "/footprints/Package_SO.pretty/..%2F..%2F..%2F..%2Fetc%2Fpasswd",
                             "/footprints/%2Fetc/passwd.kicad_mod",
                             "/models/%2Fetc%2Fpasswd/x.step"}) {
    SCOPED_TRACE(target);
    auto r = meshcast_test::rawGet(service.port(), target);
    // The exact code is left open here. A status of 0, which rawGet returns when no connection or
    // answer came, fails too.
    EXPECT_GE(r.status, 400);
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
  EXPECT_TRUE(service.healthy());
}

}  // namespace
