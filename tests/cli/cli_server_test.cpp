/*
 * Starts a real server for each test and sends it commands, with a scripted callback playing the
 * browser page. A command that needs the page queues JavaScript on the server, the callback
 * receives that code and returns JSON, and the command turns the answer into output and an exit
 * code. The tests compare that output with the code the page received. Sign-off, console, status
 * and stop are handled by the server alone, so they work with no page answering.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_harness.h"
#include "common/digest.h"

namespace pf::clitest {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Each test gets its own server on its own port, so queued code, console lines and posted data
// cannot carry over. The pointer lets a test swap in a server with other settings.
class CliAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NO_COLOR", "1", 1);
    server = std::make_unique<ServerProcess>(freePort());
    // Waiting for health here keeps commands from racing the server's start, and a failed start
    // shows its log.
    ASSERT_TRUE(server->healthy()) << server->log();
  }
  CliRun cli(std::vector<std::string> args) {
    // The port goes last, after any positional arguments, and keeps the command off the default
    // port, where an unrelated server might be listening.
    args.push_back("--port");
    args.push_back(server->port());
    return runCli(args);
  }
  std::unique_ptr<ServerProcess> server;
};

TEST_F(CliAgainstServer, VisibilityCommandsReportWhatThePageDid) {
  server->startPage([](const std::string& code) -> Json {
    // An "error" key in the page's answer is what makes these commands fail; any other object
    // counts as success. The quotes in the search text match the name only as a complete string
    // literal.
    if (contains(code, "\"Missing\"")) return Json{{"error", "no node named Missing"}};
    return Json{{"ok", true}};
  });
  // line must equal the whole of stdout, while snippet may be just part of the code sent. An empty
  // line demands that a failing command print nothing there.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* line;
    const char* snippet;
  };
  // The second row shows the two treatments of a name: a"b\c is escaped inside the JavaScript but
  // printed raw in the OK line. Framing without a name passes null, which stands for the whole
  // model. Only isolate echoes the page's answer.
  const Case cases[] = {
      {{"isolate", "Pin 1"}, 0, "OK: isolated Pin 1: {\"ok\":true}\n",
       "return window.narvoStep ? window.narvoStep.isolate(\"Pin 1\") : { error: 'narvoStep not loaded' };"},
      {{"show", "a\"b\\c"}, 0, "OK: show a\"b\\c\n", "window.narvoStep.show(\"a\\\"b\\\\c\")"},
      {{"hide", "Body"}, 0, "OK: hide Body\n", "window.narvoStep.hide(\"Body\")"},
      {{"show-all"}, 0, "OK: showed all components\n", "window.narvoStep.showAll()"},
      {{"frame"}, 0, "OK: framed whole model\n", "window.narvoStep.frame(null)"},
      {{"frame", "Body"}, 0, "OK: framed Body\n", "window.narvoStep.frame(\"Body\")"},
      {{"hide", "Missing"}, 1, "", "window.narvoStep.hide(\"Missing\")"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.line) << c.args[0];
    // The newest entry belongs to this command because the command waits for the page's answer
    // before it returns.
    EXPECT_TRUE(contains(server->snippets().back(), c.snippet)) << server->snippets().back();
  }
  CliRun missing = cli({"isolate", "Missing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "ERROR: isolate failed: no node named Missing\n"));
  EXPECT_TRUE(contains(missing.err, "Error: no node named Missing\n"));
}

TEST_F(CliAgainstServer, ListComponentsScreenshotAndEval) {
  // 2047 bytes is one short of 2 KB, so the "1 KB" expected below proves that the size is rounded
  // down. The bytes are no real image, which shows that the command writes what it decodes without
  // inspecting it.
  std::string png(2047, '\x89');
  server->startPage([&](const std::string& code) -> Json {
    if (contains(code, "listComponents"))
      return Json::parse(R"([{"name":"Body","depth":0,"visible":true},{"name":"Pin 1","depth":1,"visible":false},{"depth":2}])");
    if (contains(code, "screenshot")) return "data:image/png;base64," + base64Encode(png);
    if (code == "throw") return Json{{"error", "boom"}};
    return Json{{"answer", 42}};
  });
  CliRun tree = cli({"list-components"});
  EXPECT_EQ(tree.code, 0);
  // Each depth adds two spaces. The third component has neither name nor visible flag, so it
  // prints as "?" and counts as visible.
  EXPECT_EQ(tree.out, "● Body\n  ○ Pin 1\n    ● ?\n");
  CliRun json = cli({"list-components", "--json"});
  EXPECT_EQ(json.out.find("[{\"depth\":0"), 0u);

  fs::path dir = tempDir("shot");
  CliRun shot = cli({"screenshot", "--out", (dir / "s.png").string(), "--width", "320", "--height", "200"});
  EXPECT_EQ(shot.code, 0) << shot.err;
  EXPECT_EQ(shot.out, "OK: wrote " + (dir / "s.png").string() + " (1 KB)\n");
  EXPECT_EQ(*readFile(dir / "s.png"), png);
  EXPECT_TRUE(contains(server->snippets().back(), "screenshot({width: 320, height: 200})"));
  fs::remove_all(dir);

  // The result goes to stdout and the queue notice to stderr, so stdout can be piped as plain
  // JSON.
  CliRun ev = cli({"eval", "return 6*7"});
  EXPECT_EQ(ev.code, 0);
  EXPECT_EQ(ev.out, "{\n  \"answer\": 42\n}\n");
  EXPECT_TRUE(contains(ev.err, "queued e_"));
  CliRun thrown = cli({"eval", "throw", "--quiet"});
  // For eval an error object is simply a result, so the exit code stays 0, unlike the visibility
  // commands.
  EXPECT_EQ(thrown.code, 0);
  EXPECT_EQ(thrown.out, "{\n  \"error\": \"boom\"\n}\n");
  EXPECT_TRUE(thrown.err.empty());
}

TEST_F(CliAgainstServer, ValidatorCommandsAndSignOffOutcomes) {
  // A server started on a lone STEP file signs off into the temporary directory.
  const fs::path tmp = tempDir("signoff-tmp");
  // The new server is built before the old one is released, so both exist for a moment and need
  // different ports. The scripted page has to be started again, because it belonged to the old
  // server.
  server = std::make_unique<ServerProcess>(freePort(), fs::path{}, std::vector<std::string>{"TMPDIR=" + tmp.string()});
  ASSERT_TRUE(server->healthy()) << server->log();
  server->startPage([&](const std::string& code) -> Json {
    if (contains(code, "setHeatsinkVisible")) return Json{{"error", "no exposed pad"}};
    return Json{{"ok", true}};
  });
  CliRun overlay = cli({"set-overlay", "KiCad", "On"});
  // The layer name is echoed as typed, but the state is printed in lower case.
  EXPECT_EQ(overlay.out, "OK: set-overlay KiCad on: {\"ok\":true}\n");
  CliRun heatsink = cli({"set-overlay", "heatsink", "on"});
  EXPECT_EQ(heatsink.code, 1);
  EXPECT_TRUE(contains(heatsink.err, "ERROR: set-overlay: no exposed pad\n"));
  EXPECT_TRUE(contains(heatsink.err, "Error: toggle failed\n"));
  CliRun pin = cli({"place-pin1", "--corner", "sw"});
  EXPECT_EQ(pin.out, "OK: pin-1 placed: {\"ok\":true}\n");

  // The server decides the sign-off, with no page involved: a complete manifest, one
  // footprint source and a page that has not measured leave two gates blocking, each
  // printed by its label.
  auto post = [&](const std::string& path, const std::string& body) {
    auto r = httpPost(server->base() + path, body, {{"Content-Type", "application/json"}}, 5000);
    // A fatal assertion inside a lambda leaves only the lambda. The test carries on, so the
    // printed path tells which set-up request made later checks fail.
    ASSERT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : r.message());
  };
  post("/api/spec", R"({"pin_count":8,"structural_type":"smd_leg","body_dims_mm":[4.9,3.9,1.5]})");
  post("/api/footprint-sources", R"({"kicad":{"pad_count":8,"pads":[]}})");
  post("/api/choices", R"({"measurements":null,"pin1_corner":"SW"})");
  // The count is taken after the overlay and pin commands, which do use the page, so any later
  // growth could come only from sign-off.
  const size_t snippetsBefore = server->snippets().size();
  CliRun blocked = cli({"sign-off"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_TRUE(contains(blocked.err,
                       "ERROR: sign-off blocked by 2 gate(s)\nHint: Measurements within ±5% (○)\n"
                       "Hint: Footprint source(s) loaded (○)\n"
                       "Hint: re-run with --force to bypass gates (debug only)\nError: blocked\n"))
      << blocked.err;

  // Forced: the record the server built, with the choices the page mirrored.
  CliRun forced = cli({"sign-off", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.out, "OK: sidecar: " + (tmp / "chip.pinforge.json").string() + "\nOK: sign-off complete\n");
  // A missing or malformed file becomes a null value, so the comparisons below fail normally
  // instead of stopping on an empty result.
  Json sidecar = parseJson(readFile(tmp / "chip.pinforge.json").value_or("")).value_or(Json());
  EXPECT_EQ(sidecar["forced"], true);
  EXPECT_EQ(sidecar["mpn"], "chip");
  EXPECT_EQ(sidecar["user_placed_pin1"], (Json{{"corner", "SW"}}));
  EXPECT_EQ(server->snippets().size(), snippetsBefore) << "the page is not asked";

  // A refusal from the server is a failure, not an OK line.
  fs::remove(tmp / "chip.pinforge.json");
  // A directory at the record's path makes the write fail even for root, which permission bits
  // would not. The earlier file must go first, since a directory cannot be created over it.
  fs::create_directory(tmp / "chip.pinforge.json");
  // Force skips the gates but not a failed write.
  CliRun refused = cli({"sign-off", "--force"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "ERROR: sign-off: write sidecar: ")) << refused.err;
  fs::remove_all(tmp);
}

TEST_F(CliAgainstServer, ConsoleTailLevelAndFollow) {
  // Odd numbers are sent as warn and even ones as log, giving five of each.
  for (int i = 0; i < 10; ++i)
    httpPost(server->base() + "/console",
             compactJson(Json{{"level", i % 2 ? "warn" : "log"}, {"text", "line " + std::to_string(i)}}), {}, 1000);
  CliRun tail = cli({"console", "--tail", "3"});
  EXPECT_EQ(tail.code, 0);
  EXPECT_TRUE(contains(tail.out, "LOG line 8\n"));
  EXPECT_FALSE(contains(tail.out, "line 6"));
  EXPECT_EQ(std::count(tail.out.begin(), tail.out.end(), '\n'), 3);
  // The level list is split at commas, trimmed and matched without case. No error lines exist, so
  // the five warnings are the full result.
  CliRun warns = cli({"console", "--level", " WARN ,error"});
  EXPECT_EQ(std::count(warns.out.begin(), warns.out.end(), '\n'), 5);
  EXPECT_TRUE(contains(warns.out, "WRN line 9\n"));
  // The first warning was the second line posted and is numbered 1, so numbering starts at 0.
  EXPECT_EQ(warns.out.rfind("[     1] ", 0), 0u);
}

TEST_F(CliAgainstServer, EvalTimesOutWithoutAPageAndSigintEndsTheServer) {
  // No page was started, so nothing fetches the code and the one-second limit has to run out.
  CliRun r = cli({"eval", "return 1", "--timeout-secs", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "ERROR: timeout waiting for result of e_"));
  EXPECT_TRUE(contains(r.err, "Hint: is the webview open and loaded?\nError: timeout\n"));
  // The snippet it gave up on is taken back: a page that opens now finds nothing to run.
  auto pending = httpGet(server->base() + "/eval/pending", 2000);
  ASSERT_TRUE(pending);
  // The double braces build an object with one null member, not an array. An unreadable body
  // becomes plain null and does not match it.
  EXPECT_EQ(parseJson(pending->body).value_or(Json()), Json({{"job", nullptr}})) << pending->body;

  kill(server->pid(), SIGINT);
  // The exit is awaited before the log is read, so the shutdown message has been written by then.
  // Code 0 means the signal was handled rather than ending the process by default.
  EXPECT_EQ(server->waitExit(), 0);
  EXPECT_TRUE(contains(server->log(), "\nreceived SIGINT, shutting down narvo-pinforge\n")) << server->log();
  EXPECT_TRUE(contains(server->log(), "OK: narvo-pinforge running on port " + server->port()));
  EXPECT_TRUE(contains(server->log(), "narvo-pinforge listening on http://127.0.0.1:" + server->port()));
}

TEST_F(CliAgainstServer, StatusHealthStopAndBindConflict) {
  CliRun st = cli({"status", "--json"});
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(st.out.find("{\"ok\":true,\"port\":" + server->port() + ",\"state\":{"), 0u);
  CliRun health = cli({"health"});
  EXPECT_EQ(health.out, "OK: healthy on port " + server->port() + " — {\"ok\":true,\"port\":" + server->port() +
                            ",\"service\":\"narvo-pinforge\"}\n");

  // The second server deliberately takes the port in use. It must exit by itself, and the first
  // must still answer afterwards.
  ServerProcess clash(std::stoi(server->port()));
  EXPECT_EQ(clash.waitExit(), 1);
  EXPECT_TRUE(contains(clash.log(), "Error: failed to bind 127.0.0.1:" + server->port() + ": Address already in use"))
      << clash.log();
  EXPECT_TRUE(server->healthy());

  CliRun stop = cli({"stop"});
  EXPECT_EQ(stop.out, "OK: sent shutdown to port " + server->port() + "\n");
  // Stop prints the same line even when nothing is listening, so only the server's own exit proves
  // that the request arrived.
  EXPECT_EQ(server->waitExit(), 0);
}

}  // namespace
}  // namespace pf::clitest
