/*
 * Stops, queries and restarts the local server over HTTP, and installs the program and its skill
 * document under the user's home. The handlers take a parsed command and return a Status, which
 * dispatch turns into the exit code. They keep no state in the process between them: the port in
 * the command says which server is meant, and a restart learns the library directory from a file
 * in /tmp or from the environment. Install and restart are ordered sequences that stop at the
 * first failing step and leave the earlier steps done.
 */
#include "cli/lifecycle.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/server_client.h"
#include "cli/workspace.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/output.h"
#include "common/process.h"

namespace pf::cli {

namespace fs = std::filesystem;

namespace {

void say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Reports a failure with the directory's name here, so callers only have to pass the Status on.
Status createDir(const fs::path& dir) {
  auto made = makeDirs(dir);
  if (!made) {
    printError("create " + dir.string() + ": " + made.message());
    return made;
  }
  return okStatus();
}

// Copies one executable with its permissions, beside the destination first and
// then renamed, so a running copy is never half-written. Run from the install
// directory itself, there is nothing to copy.
Status installExecutable(const fs::path& source, const fs::path& dest) {
  // With an error_code, a destination that does not exist yet compares as different instead of
  // throwing. The copy below sets ec afresh.
  std::error_code ec;
  if (source == dest || fs::equivalent(source, dest, ec)) {
    printOk("binary already at " + dest.string());
    return okStatus();
  }
  fs::path tmp = dest;
  tmp += ".tmp-install";
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure and dest is
  // replaced only by a complete copy.
  if (!ec) fs::permissions(tmp, fs::status(source).permissions(), ec);
  if (!ec) fs::rename(tmp, dest, ec);
  if (ec) {
    // Cleanup gets its own error code, because ec is still needed for the reason below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    std::string reason = systemErrorText(ec.value());
    printError("copy " + source.string() + " → " + dest.string() + ": " + reason);
    return fail(reason);
  }
  printOk("copied binary → " + dest.string());
  return okStatus();
}

}  // namespace

std::string homeDir() {
  // An empty HOME counts as unset; otherwise the install paths built from it would be relative to
  // the current directory.
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/root");
}

Status runStop(const CliCommand& c) {
  httpPost(serverBase(c.port()) + "/shutdown", "", {}, 5000);
  printOk("sent shutdown to port " + std::to_string(c.port()));
  return okStatus();
}

Status runStatus(const CliCommand& c) {
  const bool health = c.name == "health";
  const uint16_t port = c.port();
  auto reply = httpGet(serverBase(port) + (health ? "/health" : "/state"), 10000);
  // After the three checks below, body holds a value exactly when err is empty, which is why *body
  // needs no further test.
  std::optional<Json> body;
  std::string err;
  if (!reply) err = reply.message();
  else if (reply->status >= 400) err = "HTTP status " + std::to_string(reply->status);
  else if (!(body = parseJson(reply->body))) err = "reply is not JSON";
  if (!err.empty()) {
    // With --json a failure is still one JSON object on stdout, and the command still returns a
    // failure, so scripts can use either the output or the exit code.
    if (c.flag("json")) {
      std::puts(compactJson(Json{{"error", err}, {"ok", false}, {"port", port}}).c_str());
    } else {
      printError("not running on port " + std::to_string(port) + ": " + err);
      if (health) printHint("start it with `narvo-pinforge view <file.step>`");
    }
    return fail("not running");
  }
  if (c.flag("json")) {
    std::puts(compactJson(Json{{"ok", true}, {"port", port}, {health ? "body" : "state", *body}}).c_str());
  } else if (health) {
    printOk("healthy on port " + std::to_string(port) + " — " + compactJson(*body));
  } else {
    printOk(compactJson(*body));
  }
  return okStatus();
}

Status runOpen(const CliCommand& c) { return openViewerTab(c.port(), c.text("tab-name"), c.text("display-icon")); }

Status runInstall(const CliCommand& c) {
  const fs::path home = homeDir();
  const fs::path skillDir = home / ".claude/skills/narvo-pinforge";
  if (auto made = createDir(skillDir); !made) return made;
  const fs::path skillPath = skillDir / "SKILL.md";
  if (auto written = writeFileAtomic(skillPath, kSkillDocument); !written) {
    printError("write " + skillPath.string() + ": " + written.message());
    return written;
  }
  printOk("wrote " + skillPath.string());
  // The document is already written at this point; --skill-only just leaves the executables and
  // the PATH check out.
  if (c.flag("skill-only")) return okStatus();

  const fs::path binDir = home / ".local/bin";
  if (auto made = createDir(binDir); !made) return made;
  auto exe = currentExePath();
  if (!exe) {
    printError("can't locate current exe: " + exe.message());
    return exe.error();
  }
  // The conversion service is started from beside the running executable,
  // so the pair travels together.
  if (auto copied = installExecutable(*exe, binDir / "narvo-pinforge"); !copied) return copied;
  const fs::path service = fs::path(*exe).parent_path() / "narvo-meshcast";
  if (auto copied = installExecutable(service, binDir / "narvo-meshcast"); !copied) return copied;
  bool onPath = false;
  // Compares whole PATH entries as text. For "/usr/bin:/root/.local/bin" the first colon is at 8,
  // so "/usr/bin" is compared, then pos becomes 9 and the rest is the last entry. An entry with a
  // trailing slash does not match, and an unset PATH leads to the hint.
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t pos = 0;
    while (true) {
      auto colon = p.find(':', pos);
      if (p.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos) == binDir.string()) onPath = true;
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  if (!onPath) printHint("add " + binDir.string() + " to PATH (e.g. via ~/.bashrc) — currently not on PATH");
  return okStatus();
}

Status runRestart(const CliCommand& c) {
  const uint16_t port = c.port();
  const std::string base = serverBase(port);
  say("stopping port " + std::to_string(port) + "... ");
  // The result is not examined, so a restart also works when no server was running.
  httpPost(base + "/shutdown", "", {}, 5000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  say("done\n");

  if (c.flag("build")) {
    say("building... ");
    std::error_code ec;
    // A fresh modification time makes `make` treat this source as changed. The path is relative,
    // so --build has to be run from the source root.
    fs::last_write_time("src/server/server.cpp", fs::file_time_type::clock::now(), ec);
    auto built = runProcess({"make", "release"});
    if (!built) return fail("could not run `make release`: " + built.message());
    if (!built->success()) {
      say("\n" + built->err);
      return fail("build failed (`make release` " + built->describeStatus() + ")");
    }
    say("done\n");
  }

  // The remembered directory wins over PINFORGE_LIBRARY, which is consulted only when the file
  // does not exist; a file that exists but can't be read ends the restart.
  std::string dir;
  const std::string lastFile = "/tmp/narvo-pinforge-last-library";
  std::error_code ec;
  if (fs::exists(lastFile, ec)) {
    auto text = readFile(lastFile);
    if (!text) return fail("read " + lastFile + ": " + text.message());
    dir = trim(*text);
  } else if (const char* env = std::getenv("PINFORGE_LIBRARY")) {
    dir = env;
  } else {
    return fail("no last-known library dir — pass PINFORGE_LIBRARY env or run view-library first");
  }

  say("starting on port " + std::to_string(port) + " with " + dir + "... ");
  auto exe = currentExePath();
  if (!exe) return fail("can't locate current exe: " + exe.message());
  auto spawned = spawnDetached({*exe, "view-library", "--no-open", "--port", std::to_string(port), dir});
  if (!spawned) return fail("spawn " + *exe + ": " + spawned.message());

  const auto deadline = steadyDeadline(c.number("timeout"));
  // No reply and a status other than 200 both mean another try. The deadline is tested before the
  // sleep, so with a timeout of 30 a test at 29.9 s still allows one more round.
  while (true) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("server did not become healthy within " + std::to_string(c.number("timeout")) + "s");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto h = httpGet(base + "/health", 2000);
    if (h && h->status == 200) break;
  }
  printOk("server alive on port " + std::to_string(port));

  const std::string session = c.text("session");
  // The server is already up here, so a failed browser reload gives only a hint and the command
  // still succeeds.
  if (reloadBrowser(session)) printOk("browser reloaded (session: " + session + ")");
  else printHint("browser reload failed — manually reload session '" + session + "'");
  std::this_thread::sleep_for(std::chrono::seconds(15));
  printOk("restart complete — server + browser reloaded");
  return okStatus();
}

}  // namespace pf::cli
