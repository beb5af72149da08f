#include "meshcast/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/process.h"

extern char** environ;

namespace pf::meshcast {

namespace fs = std::filesystem;

namespace {

JobAnswer textAnswer(int status, std::string text) {
  JobAnswer a;
  a.status = status;
  a.body = std::move(text);
  a.contentType = "text/plain; charset=utf-8";
  return a;
}

// A private directory (mode 0700) that is removed when the job ends.
struct TempDir {
  fs::path path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/narvo-meshcast-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

std::string signalText(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

// Last non-empty line of the worker's log, to explain a crash.
std::string lastLogLine(const fs::path& log) {
  auto text = readFile(log);
  if (!text) return "";
  std::string s = trim(*text);
  size_t nl = s.find_last_of('\n');
  std::string line = nl == std::string::npos ? s : s.substr(nl + 1);
  return line.size() > 300 ? line.substr(0, 300) : line;
}

}  // namespace

JobAnswer runWorkerJob(const WorkerLimits& limits, std::string_view job, std::string_view input) {
  TempDir dir;
  if (dir.path.empty()) return textAnswer(500, "cannot create temporary directory: " + systemErrorText(errno));
  fs::path in = dir.path / "input", out = dir.path / "output", log = dir.path / "worker.log";
  fs::path infoPath = out.string() + ".info.json";
  if (auto st = writeFileAtomic(in, input); !st) return textAnswer(500, "cannot write job input: " + st.message());

  std::vector<std::string> argv = {limits.exePath, "--worker", std::string(job), in.string(), out.string()};
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The server blocks SIGTERM/SIGINT for its signal thread; the worker must not inherit that.
  resetChildSignals(attr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, limits.exePath.c_str(), &fa, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return textAnswer(500, "cannot start worker: " + systemErrorText(rc));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  int wstatus = 0;
  bool timedOut = false;
  while (true) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return textAnswer(500, "lost the worker: " + systemErrorText(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) {
    return textAnswer(504, "STEP translation timed out after " + std::to_string(limits.timeoutSeconds) + " s");
  }

  // The report is written last and renamed into place, so its presence means
  // the job finished, whatever happened while the process wound down.
  auto infoText = readFile(infoPath);
  auto info = infoText ? parseJson(*infoText) : std::nullopt;
  if (!info || !info->is_object()) {
    std::string why = WIFSIGNALED(wstatus) ? signalText(WTERMSIG(wstatus))
                                           : "exit status " + std::to_string(WEXITSTATUS(wstatus));
    std::string detail = lastLogLine(log);
    return textAnswer(500, "STEP translation crashed: " + why + (detail.empty() ? "" : " (" + detail + ")"));
  }
  const Json& report = *info;
  if (report.value("ok", false)) {
    auto payload = readFile(out);
    if (!payload) return textAnswer(500, "cannot read worker output: " + payload.message());
    JobAnswer a;
    a.status = 200;
    a.body = std::move(*payload);
    a.contentType = report.value("content_type", std::string("application/octet-stream"));
    a.info = report;
    return a;
  }
  int status = report.value("status", 500);
  if (status < 400 || status > 599) status = 500;
  return textAnswer(status, report.value("error", std::string("STEP translation failed")));
}

}  // namespace pf::meshcast
