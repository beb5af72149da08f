/*
 * Runs the command line in a throwaway home directory and checks exit codes, printed text and the
 * files it leaves behind, mostly with no server up. The fixture redirects HOME and PATH through
 * the process environment, which the started commands inherit, so installs land in the temporary
 * directory and shell scripts written there take the place of the workspace tools. A derived
 * fixture performs a real install first and then runs the installed copy in an emptied
 * environment. The URL test instead calls the library function directly in this process.
 */
#include <gtest/gtest.h>

#include "cli/workspace.h"
#include "cli_harness.h"

#include <set>

namespace pf::clitest {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One temporary directory serves as both the home and, through its bin folder, the first place
// searched for tools. The old environment values must be saved before they are overwritten,
// because later tests in the same process share that environment.
class CliLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NO_COLOR", "1", 1);
    dir = tempDir("life");
    fs::create_directories(dir / "bin");
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, so unset is stored as empty.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir.c_str(), 1);
    // The temporary bin comes first so that a script made by tool() wins over a system program of
    // the same name. The system directories stay for ordinary utilities.
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(dir);
  }
  void tool(const std::string& name, const std::string& body) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script. That has to happen before it is run, since Linux refuses to execute a file still
    // open for writing.
    std::ofstream(dir / "bin" / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
  }
  fs::path dir;
  std::string oldPath, oldHome;
};

TEST_F(CliLifecycle, NoServerRunning) {
  // A port with no listener is needed here; the same one is used for the four commands so that
  // their different answers to one situation can be compared.
  const std::string port = std::to_string(freePort());
  CliRun st = runCli({"status", "--json", "--port", port});
  EXPECT_EQ(st.code, 1);
  auto line = parseJson(st.out);
  ASSERT_TRUE(line) << st.out;
  EXPECT_EQ((*line)["ok"], false);
  EXPECT_EQ((*line)["port"], std::stoi(port));
  EXPECT_TRUE((*line)["error"].is_string());
  CliRun health = runCli({"health", "--port", port});
  EXPECT_TRUE(contains(health.err, "ERROR: not running on port " + port + ": "));
  // The expected text spans a line break, which pins the hint directly before the closing Error
  // line. The system's own reason, printed after the port, is left unchecked.
  EXPECT_TRUE(contains(health.err, "Hint: start it with `narvo-pinforge view <file.step>`\nError: not running\n"));
  CliRun stop = runCli({"stop", "--port", port});
  // Stopping succeeds with nothing listening and prints its usual line, so that OK is no proof
  // that a server was there.
  EXPECT_EQ(stop.code, 0);
  EXPECT_EQ(stop.out, "OK: sent shutdown to port " + port + "\n");
  CliRun ev = runCli({"list-components", "--port", port});
  EXPECT_EQ(ev.code, 1);
  EXPECT_TRUE(contains(ev.err, "ERROR: could not reach narvo-pinforge: "));
  EXPECT_TRUE(contains(ev.err, "Hint: start it first with `narvo-pinforge view <file.step>`\nError: unreachable\n"));
}

TEST_F(CliLifecycle, ViewRefusesMissingAndNonStepFiles) {
  CliRun missing = runCli({"view", (dir / "missing.step").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "Error: " + (dir / "missing.step").string() + " does not exist: "));
  std::ofstream(dir / "part.stl") << "solid";
  CliRun stl = runCli({"view", (dir / "part.stl").string()});
  EXPECT_EQ(stl.code, 1);
  // The message shows the resolved path, so the expectation resolves it too; otherwise a symbolic
  // link in the temporary root would break the match. The missing file above is reported as typed,
  // since canonical needs an existing path.
  EXPECT_EQ(stl.err, "ERROR: " + fs::canonical(dir / "part.stl").string() + " is not a .step / .stp file\n" +
                         "Hint: narvo-pinforge is STEP-only; use the canonical 3D viewer for other formats\n" +
                         "Error: not a STEP file\n");
}

TEST_F(CliLifecycle, InstallWritesSkillAndCopiesBinaryOnce) {
  // This must run before the full install, because the check that no executable was copied only
  // means something while the home is still empty.
  CliRun skill = runCli({"install", "--skill-only"});
  EXPECT_EQ(skill.code, 0);
  fs::path doc = dir / ".claude/skills/narvo-pinforge/SKILL.md";
  EXPECT_EQ(skill.out, "OK: wrote " + doc.string() + "\n");
  EXPECT_EQ(*readFile(doc), *readFile(fs::path(PINFORGE_SOURCE_DIR) / "SKILL.md"));
  EXPECT_FALSE(fs::exists(dir / ".local/bin/narvo-pinforge"));

  CliRun full = runCli({"install"});
  EXPECT_EQ(full.code, 0) << full.err;
  const fs::path bin = dir / ".local/bin";
  // The hint is expected because the fixture's PATH lists bin but not .local/bin.
  EXPECT_TRUE(contains(full.err, "Hint: add " + bin.string() + " to PATH"));
  const fs::path built = fs::path(PINFORGE_BIN).parent_path();
  for (const char* name : {"narvo-pinforge", "narvo-meshcast"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(contains(full.out, "OK: copied binary → " + (bin / name).string())) << full.out;
    // Permissions are compared as well as size, since a copy that lost its execute bit would have
    // the right bytes and still not run.
    EXPECT_EQ(fs::status(bin / name).permissions(), fs::status(built / name).permissions());
    EXPECT_EQ(fs::file_size(bin / name), fs::file_size(built / name));
  }
  // The second install is started from the installed copy rather than the build, and must report
  // both executables as already in place.
  auto again = runProcess({(bin / "narvo-pinforge").string(), "install"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success()) << again->err;
  for (const char* name : {"narvo-pinforge", "narvo-meshcast"})
    EXPECT_TRUE(contains(again->out, "OK: binary already at " + (bin / name).string())) << again->out;
}

// The installed pair, run as a user would: from some other directory, with a
// bare PATH, on the example chip.
class InstalledCommand : public CliLifecycle {
 protected:
  void SetUp() override {
    // The base set-up has to come first, or the install would write into the real home directory.
    // A fatal failure in set-up makes the framework skip the test body.
    CliLifecycle::SetUp();
    CliRun install = runCli({"install"});
    ASSERT_EQ(install.code, 0) << install.err;
    fs::create_directories(dir / "elsewhere");
  }
  Result<ProcessOutput> detect() {
    // env -i drops every inherited variable, so the child sees only those listed here, and -C
    // moves it away from the source tree. The cache sits in the per-test directory, so no earlier
    // result is reused. The ASAN option turns leak checking off in sanitizer builds, where a leak
    // report would change the exit code.
    return runProcess({"/usr/bin/env", "-i", "-C", (dir / "elsewhere").string(), "HOME=" + dir.string(),
                       "PATH=/usr/bin:/bin", "NO_COLOR=1", "ASAN_OPTIONS=detect_leaks=0",
                       "NARVO_STEP_CACHE=" + (dir / "cache").string(), (dir / ".local/bin/narvo-pinforge").string(),
                       "detect", (fs::path(PINFORGE_SOURCE_DIR) / "examples/library/SN65HVD230DR").string(),
                       "--json"});
  }
};

TEST_F(InstalledCommand, RunsEveryCheckOnTheExampleChip) {
  auto r = detect();
  ASSERT_TRUE(r);
  auto report = parseJson(r->out);
  ASSERT_TRUE(report && report->is_object()) << r->out << r->err;
  // The overall status is warn although the loop below accepts no skipped or failed check: at
  // least one check may warn.
  EXPECT_EQ((*report)["status"], "warn") << r->out;
  EXPECT_TRUE((*report)["step_meta_available"].get<bool>());
  std::set<std::string> ran;
  for (const Json& c : (*report)["checks"]) {
    EXPECT_NE(c["status"], "skip") << c;
    EXPECT_NE(c["status"], "fail") << c;
    ran.insert(c["id"].get<std::string>());
  }
  // Collecting ids in a set makes order and repeats irrelevant. Checks beyond these nine are
  // allowed, but each of these must appear.
  for (const char* id : {"manifest", "pin_count", "body_size", "up_axis", "pins_over_pads:kicad",
                         "pins_over_pads:fusion", "pins_over_pads:altium", "pins_over_pads:stock", "pin1:kicad"})
    EXPECT_TRUE(ran.count(id)) << id << "\n" << r->out;
}

TEST_F(InstalledCommand, WithoutItsServiceSaysWhereItLookedAndHowToMendIt) {
  // Only the service is removed, so the main program still starts and must explain the missing
  // partner through its JSON report while exiting with failure.
  fs::remove(dir / ".local/bin/narvo-meshcast");
  auto r = detect();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->success());
  // Unreadable output becomes an empty object, so the next assertion fails with the raw output
  // shown.
  Json report = parseJson(r->out).value_or(Json::object());
  ASSERT_TRUE(report.contains("checks")) << r->out << r->err;
  const std::string detail = report["checks"][0].value("detail", "");
  EXPECT_EQ(detail, "detection failed: the conversion service narvo-meshcast was not found at " +
                        (dir / ".local/bin/narvo-meshcast").string() +
                        " (No such file or directory (os error 2)). `narvo-pinforge install` run from a build copies "
                        "both executables; or set MESHCAST_SERVICE_API to the address of a running narvo-meshcast")
      << r->out;
  EXPECT_EQ(detail.find("127.0.0.1:0"), std::string::npos);
}

TEST_F(CliLifecycle, RevealAndOpenRunTheWorkspaceTools) {
  CliRun noTool = runCli({"reveal", "/nowhere"});
  EXPECT_EQ(noTool.code, 1);
  EXPECT_TRUE(contains(noTool.err, "ERROR: could not invoke narvo-vscode: "));
  // The script records its arguments before deciding its exit code, and fails only when the second
  // one, the path after "reveal", is /fail.
  tool("narvo-vscode", "echo \"$@\" > \"$HOME/revealed\"; [ \"$2\" = /fail ] && exit 1; exit 0");
  // The path does not exist and contains a space, yet reveal succeeds: the command leaves judging
  // the path to the tool.
  CliRun ok = runCli({"reveal", "/no/such path"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "OK: revealed /no/such path\n");
  EXPECT_EQ(*readFile(dir / "revealed"), "reveal /no/such path\n");
  CliRun failed = runCli({"reveal", "/fail"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(contains(failed.err, "ERROR: narvo-vscode reveal exited with status exit status: 1\n"));

  CliRun noCli = runCli({"open", "--port", "8899"});
  EXPECT_EQ(noCli.code, 1);
  EXPECT_TRUE(contains(noCli.err, "Hint: Open any web view tab first (or split a new pane), then re-run.\n"));
  EXPECT_TRUE(contains(noCli.err, "http://127.0.0.1:8899/?_cb="));

  // The first Web View tab with a panelId wins; add-tab gets the JSON initial state.
  tool("narvo-cli",
       "if [ \"$3\" = tabs ]; then echo '{\"tabs\":[{\"panelType\":\"narvo/a1b2c3d4-0031-4000-a000-000000000031\"},"
       "{\"panelType\":\"other\",\"panelId\":\"p0\"},{\"panelType\":\"narvo/a1b2c3d4-0031-4000-a000-000000000031\","
       "\"panelId\":\"p2\"}]}'; exit 0; fi\n"
       "printf '%s\\n' \"$@\" > \"$HOME/addtab\"; [ \"${9}\" = Taken ] && exit 1; exit 0");
  // Of the three tabs listed, the first has no panelId and the second has another type, so p2 is
  // chosen. The script writes one argument per line, which makes argument borders visible. With
  // add-tab as the third argument, the tab name is the ninth, which is why the script tests that
  // one for "Taken".
  CliRun opened = runCli({"open", "--port", "8899", "--tab-name", "Chip"});
  EXPECT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, "OK: webview tab 'Chip' created\n");
  // This is read before the next run, which overwrites the recording.
  std::string args = *readFile(dir / "addtab");
  EXPECT_TRUE(contains(args, "add-tab\n--panel-id\np2\n--panel-type\nnarvo/a1b2c3d4-0031-4000-a000-000000000031\n"
                             "--display-name\nChip\n--display-icon\nmdi:cube-outline\n--initial-state\n"
                             "{\"url\":\"http://127.0.0.1:8899/?_cb="))
      << args;
  CliRun taken = runCli({"open", "--tab-name", "Taken"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_TRUE(contains(taken.err, "Error: narvo-cli workspace add-tab failed (is a tab already named 'Taken'? pass "
                                  "--tab-name to override)\n"));
}

TEST_F(CliLifecycle, ViewerUrlFollowsTheProxyTemplate) {
  // A developer's shell may already define this variable, so it is cleared before testing the
  // local default.
  unsetenv("VSCODE_PROXY_URI");
  EXPECT_EQ(cli::viewerUrl(8871, 5), "http://127.0.0.1:8871/?_cb=5");
  setenv("VSCODE_PROXY_URI", "https://host/proxy/{{port}}/", 1);
  EXPECT_EQ(cli::viewerUrl(8871, 7), "https://host/proxy/8871/?_cb=7");
  setenv("VSCODE_PROXY_URI", "https://host/p?port={{port}}&x={{port}}", 1);
  // Every placeholder is replaced, and the cache-busting parameter is joined with & because the
  // template already has a query; the template above has none and gets a question mark.
  EXPECT_EQ(cli::viewerUrl(42, 1), "https://host/p?port=42&x=42&_cb=1");
  unsetenv("VSCODE_PROXY_URI");
}

TEST_F(CliLifecycle, RestartWithoutAKnownLibraryStopsThenFails) {
  // This file lies outside the temporary home, so the fixture cannot hide it. With it present,
  // restart could find a library and the expected failure would not occur.
  if (fs::exists("/tmp/narvo-pinforge-last-library")) GTEST_SKIP() << "a real last-library file exists";
  unsetenv("PINFORGE_LIBRARY");
  CliRun r = runCli({"restart", "--port", std::to_string(freePort())});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "stopping port "));
  // "done" directly before the error shows that the stop step finishes before the library is
  // looked up, so a restart that fails this way has still stopped the old server.
  EXPECT_TRUE(contains(r.err, "done\nError: no last-known library dir — pass PINFORGE_LIBRARY env or run view-library first\n"));
}

}  // namespace
}  // namespace pf::clitest
