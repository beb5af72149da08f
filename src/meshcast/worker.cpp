#include "meshcast/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/process.h"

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

// The zygote: the write end of its stdin (jobs) and the read end of its stdout (pids).
struct Zygote {
  pid_t pid = -1;
  int jobs = -1;
  int pids = -1;
};

Result<Zygote> spawnZygote(const std::string& exe) {
  // A forked job's process is the service's to wait for and to time out; the fork in between
  // ends at once, and its orphan comes here instead of to init.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return fail("cannot adopt the jobs' processes: " + systemErrorText(errno));
  int in[2], out[2];
  // Close-on-exec, so no other child inherits a pipe end and keeps the zygote alive.
  if (pipe2(in, O_CLOEXEC) != 0) return fail(systemErrorText(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(systemErrorText(err));
  }
  ChildSpec spec;
  spec.argv = {exe, "--worker-zygote"};
  spec.stdin_fd = in[0];
  spec.stdout_fd = out[1];
  // The server blocks SIGTERM/SIGINT for its signal thread; the zygote starts without that.
  auto pid = spawnChild(spec);
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(pid.message());
  }
  return Zygote{*pid, in[1], out[0]};
}

void discard(Zygote& z) {
  if (z.jobs >= 0) ::close(z.jobs);
  if (z.pids >= 0) ::close(z.pids);
  if (z.pid > 0) {
    kill(z.pid, SIGKILL);
    while (waitpid(z.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  z = {};
}

std::mutex zygoteMutex;
Zygote zygote;  // guarded by zygoteMutex

using Deadline = std::chrono::steady_clock::time_point;

// Asks the zygote for the job's process; -1 when the zygote is gone, could not fork, or has
// not answered by the deadline (still warming up, or stuck).
pid_t forkJob(Zygote& z, const std::string& message, Deadline deadline) {
  const uint32_t size = static_cast<uint32_t>(message.size());
  if (!writeAllTo(z.jobs, &size, sizeof size) || !writeAllTo(z.jobs, message.data(), message.size())) return -1;
  if (pollReadable(z.pids, deadline) <= 0) return -1;
  int32_t pid = -1;
  return readAllFrom(z.pids, &pid, sizeof pid) ? pid : -1;
}

// Starts the job described by `message` in a process of its own; returns its pid, or -1
// with `error` set.
pid_t startWorker(const std::string& exe, const std::string& message, Deadline deadline, std::string& error) {
  std::lock_guard<std::mutex> lock(zygoteMutex);
  // A zygote that died (killed, or crashed while warming up) is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (zygote.pid <= 0) {
      auto fresh = spawnZygote(exe);
      if (!fresh) {
        error = fresh.message();
        return -1;
      }
      zygote = *fresh;
    }
    const pid_t pid = forkJob(zygote, message, deadline);
    if (pid > 0) return pid;
    discard(zygote);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  error = "the worker zygote did not start the job";
  return -1;
}

// Wakes the wait for a job's process the moment it ends, through a pidfd: every job
// otherwise waited for the next turn of a polling loop. An older kernel without pidfds
// polls every 5 ms, as before.
class ProcessEnd {
 public:
  explicit ProcessEnd(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~ProcessEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  void waitUntil(std::chrono::steady_clock::time_point deadline) const {
    using namespace std::chrono;
    if (fd_ < 0) {
      std::this_thread::sleep_for(milliseconds(5));
      return;
    }
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::clamp<long long>(left + 1, 1, 1000)));
  }

 private:
  int fd_;
};

}  // namespace

void prepareWorkerZygote(const WorkerLimits& limits) {
  std::lock_guard<std::mutex> lock(zygoteMutex);
  if (zygote.pid > 0) return;
  if (auto z = spawnZygote(limits.exePath)) zygote = *z;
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
  // The time limit covers the job as a whole, a second start included.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  auto timedOut = [&limits] {
    return textAnswer(504, "STEP translation timed out after " + std::to_string(limits.timeoutSeconds) + " s");
  };
  int wstatus = 0;
  for (int attempt = 0;; ++attempt) {
    std::string startError;
    const pid_t pid = startWorker(limits.exePath, message, deadline, startError);
    if (pid <= 0 && std::chrono::steady_clock::now() >= deadline) return timedOut();
    if (pid <= 0) return textAnswer(500, "cannot start worker: " + startError);
    ProcessEnd end(pid);
    while (true) {
      pid_t r = waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) return textAnswer(500, "lost the worker: " + systemErrorText(errno));
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        return timedOut();
      }
      end.waitUntil(deadline);
    }
    // A job's process opens the job's log first thing. One that ended without it never
    // ran the job: give it to a fresh process, once.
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
