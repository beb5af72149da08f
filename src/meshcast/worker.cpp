#include "meshcast/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "common/threads.h"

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

std::string jobDirBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// A private directory (mode 0700) that is removed when the job ends. Its name
// carries the service's pid, so that a later start can tell a dead service's
// directories from those of one still running.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = jobDirBase() + "/narvo-meshcast-" + std::to_string(getpid()) + "-XXXXXX";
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

}  // namespace

size_t sweepStaleJobDirs() {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(jobDirBase(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string prefix = "narvo-meshcast-";
    if (name.rfind(prefix, 0) != 0) continue;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) continue;
    const std::string pid = name.substr(prefix.size(), dash - prefix.size());
    if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Only a service that no longer exists has left it; a live one (ours or
    // another's) keeps its jobs.
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    if (it->is_directory(rm) && fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
  }
  return removed;
}

namespace {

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

// A worker process waiting for its job on the write end `fd` of its stdin.
struct Standby {
  pid_t pid = -1;
  int fd = -1;
};

Result<Standby> spawnStandby(const std::string& exe, bool warm) {
  int fds[2];
  // Close-on-exec, so no other child inherits a write end and keeps a standby waiting.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(systemErrorText(errno));
  ChildSpec spec;
  spec.argv = {exe, "--standby-worker"};
  if (!warm) spec.argv.push_back("--cold");
  spec.stdin_fd = fds[0];
  // The server blocks SIGTERM/SIGINT for its signal thread; the worker starts without that.
  auto pid = spawnChild(spec);
  ::close(fds[0]);
  if (!pid) {
    ::close(fds[1]);
    return fail(pid.message());
  }
  return Standby{*pid, fds[1]};
}

void discard(Standby& s) {
  if (s.fd >= 0) ::close(s.fd);
  if (s.pid > 0) {
    kill(s.pid, SIGKILL);
    while (waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  s = {};
}

std::mutex standbyMutex;
Standby standby;  // guarded by standbyMutex
std::atomic<unsigned> runningJobs{0};

// The next standby warms up only while a core is left over for it: a warm-up on the
// core a job runs on would only slow that job.
bool coreToSpare() {
  return runningJobs.load() < usableCores();
}

// The waiting standby if it is still alive, else a fresh one (pid -1 and `error` set when
// none could be started); either way the next standby is started before this returns, so
// it warms up while this job runs.
Standby takeStandby(const std::string& exe, std::string& error) {
  std::lock_guard<std::mutex> lock(standbyMutex);
  Standby taken = standby;
  standby = {};
  if (taken.pid > 0 && waitpid(taken.pid, nullptr, WNOHANG) != 0) {
    taken.pid = -1;  // it ended (and is now reaped): start another
    discard(taken);
  }
  if (taken.pid <= 0) {
    auto fresh = spawnStandby(exe, false);  // the job is waiting: no warm-up
    if (!fresh) {
      error = fresh.message();
      return {};
    }
    taken = *fresh;
  }
  if (auto next = spawnStandby(exe, coreToSpare())) standby = *next;
  return taken;
}

bool handOver(Standby& s, const std::string& message) {
  const char* p = message.data();
  size_t left = message.size();
  while (left > 0) {
    ssize_t n = ::write(s.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(s.fd);
  s.fd = -1;
  return true;
}

// Starts the job described by `message` in a worker process; returns its pid, or -1 with
// `error` set.
pid_t startWorker(const std::string& exe, const std::string& message, std::string& error) {
  // A standby that died while waiting refuses the hand-over; one fresh process then takes it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Standby s = takeStandby(exe, error);
    if (s.pid <= 0) return -1;
    if (handOver(s, message)) return s.pid;
    discard(s);
  }
  error = "the worker did not take its job";
  return -1;
}

}  // namespace

void prepareStandbyWorker(const WorkerLimits& limits) {
  std::lock_guard<std::mutex> lock(standbyMutex);
  if (standby.pid > 0) return;
  if (auto s = spawnStandby(limits.exePath, true)) standby = *s;
}

JobAnswer runWorkerJob(const WorkerLimits& limits, std::string_view job, std::string_view input) {
  TempDir dir;
  if (dir.path.empty()) return textAnswer(500, "cannot create temporary directory: " + systemErrorText(errno));
  fs::path in = dir.path / "input", out = dir.path / "output", log = dir.path / "worker.log";
  fs::path infoPath = out.string() + ".info.json";
  if (auto st = writeFileAtomic(in, input); !st) return textAnswer(500, "cannot write job input: " + st.message());

  std::string message;
  for (const std::string& field : {std::string(job), in.string(), out.string(), log.string()}) {
    message += field;
    message.push_back('\0');
  }
  runningJobs.fetch_add(1);
  struct Done {
    ~Done() { runningJobs.fetch_sub(1); }
  } done;
  // The time limit covers the job as a whole, a second start included.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  int wstatus = 0;
  for (int attempt = 0;; ++attempt) {
    std::string startError;
    const pid_t pid = startWorker(limits.exePath, message, startError);
    if (pid <= 0) return textAnswer(500, "cannot start worker: " + startError);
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
    // A standby opens the job's log as soon as it has read the job. One that ended without
    // it (killed while waiting) never ran the job: give it to a fresh process, once.
    std::error_code ec;
    if (attempt == 0 && !fs::exists(log, ec) && !fs::exists(infoPath, ec)) continue;
    break;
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
