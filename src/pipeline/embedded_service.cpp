#include "common/threads.h"
#include "pipeline/embedded_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/process.h"

namespace pf {

namespace {

constexpr std::string_view kAnnouncement = "narvo-meshcast listening on http://127.0.0.1:";
constexpr int kAnnounceTimeoutMs = 30000;
constexpr size_t kMaxLine = 4096;
constexpr std::string_view kClosedEarly = "it closed its output before announcing its port";

struct Child {
  pid_t pid = 0;
  std::string base;
};

struct State {
  std::mutex mu;
  std::condition_variable gone;
  Child child;  // pid 0 when none runs
};

// Never destroyed: the keeper thread may still touch it while the process exits.
State& state() {
  static State& s = *new State;
  return s;
}

std::string describeWait(int status) {
  ProcessOutput o;
  o.status = status;
  return o.describeStatus();
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Its standard error stays ours: a service that fails to start says why there.
Result<pid_t> startService(const std::string& path, int stdoutFd) {
  ChildSpec spec;
  spec.argv = {path, "--port", "0", "--parent-watch"};
  spec.stdout_fd = stdoutFd;
  spec.stderr_fd = kChildInherits;
  return spawnChild(spec);
}

// Waits a moment for a child to end on its own, then kills it; answers how it ended.
std::string endChild(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return describeWait(status);
    if (r < 0 && errno != EINTR) return "gone";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return describeWait(status);
}

// Reads up to the first newline, within the deadline. The bytes after it are
// left for the drain.
Result<std::string> readFirstLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnnounceTimeoutMs);
  for (;;) {
    const int r = pollReadable(fd, deadline);
    if (r == 0) return fail("no announcement within " + std::to_string(kAnnounceTimeoutMs / 1000) + " s");
    if (r < 0) return fail(systemErrorText(errno));
    char c = 0;
    ssize_t n = read(fd, &c, 1);  // byte by byte: the line is short and read once
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemErrorText(errno));
    if (n == 0) return fail(std::string(kClosedEarly));
    if (c == '\n') break;
    line.push_back(c);
    if (line.size() > kMaxLine) return fail("unexpected announcement: " + line.substr(0, 200));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Keeps reading the child's output: an unread pipe would block it once full,
// a closed one would kill it with SIGPIPE on its next line.
void drain(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  close(fd);
}

// Runs on its own thread for the child's whole life. The child's parent-death
// signal is tied to the thread that spawned it, not to the process, so a
// request thread must not be that parent: it would take the service with it.
void keep(std::string path, std::promise<Result<Child>> started) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    started.set_value(fail(systemErrorText(errno)));
    return;
  }
  auto spawned = startService(path, fds[1]);
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    started.set_value(spawned.error());
    return;
  }
  pid_t pid = *spawned;
  auto line = readFirstLine(fds[0]);
  std::optional<std::string> base;
  if (line) base = parseAnnouncement(*line);
  if (!base) {
    close(fds[0]);
    if (line) {
      kill(pid, SIGKILL);
      reap(pid);
      started.set_value(fail("unexpected announcement: " + *line));
    } else if (line.message() == kClosedEarly) {
      // Its exit status usually says why it could not start.
      started.set_value(fail(line.message() + " (" + endChild(pid) + ")"));
    } else {
      kill(pid, SIGKILL);
      reap(pid);
      started.set_value(line.error());
    }
    return;
  }
  started.set_value(Child{pid, *base});
  startQuietThread([fd = fds[0]] { drain(fd); }).detach();
  reap(pid);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.child.pid == pid) s.child = Child{};
  s.gone.notify_all();
}

}  // namespace

std::optional<std::string> parseAnnouncement(std::string_view line) {
  if (!startsWith(line, kAnnouncement)) return std::nullopt;
  std::string_view port = line.substr(kAnnouncement.size());
  if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return "http://127.0.0.1:" + std::string(port);
}

Result<std::string> meshcastExecutablePath() {
  if (const char* v = std::getenv("NARVO_MESHCAST_BIN"); v != nullptr && *v != '\0') return std::string(v);
  auto exe = currentExePath();
  if (!exe) return fail("cannot locate the running executable: " + exe.message());
  return (std::filesystem::path(*exe).parent_path() / "narvo-meshcast").string();
}

Result<std::string> embeddedServiceBase() {
  State& s = state();
  // Held through the start, so that concurrent first callers share one child.
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.child.pid != 0) return s.child.base;
  auto path = meshcastExecutablePath();
  if (!path) return fail("cannot start the bundled service narvo-meshcast: " + path.message());
  // The usual way to get here is a lone executable copied without its
  // service: say where we looked and how to mend it.
  if (access(path->c_str(), X_OK) != 0)
    return fail("the conversion service narvo-meshcast was not found at " + *path + " (" + systemErrorText(errno) +
                "). `narvo-pinforge install` run from a build copies both executables; or set "
                "MESHCAST_SERVICE_API to the address of a running narvo-meshcast");
  std::promise<Result<Child>> promise;
  auto future = promise.get_future();
  startQuietThread([p = *path, pr = std::move(promise)]() mutable { keep(p, std::move(pr)); }).detach();
  Result<Child> child = future.get();
  if (!child) return fail("cannot start the bundled service narvo-meshcast (" + *path + "): " + child.message());
  s.child = *child;
  return s.child.base;
}

void stopEmbeddedService() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  pid_t pid = s.child.pid;
  if (pid == 0) return;
  kill(pid, SIGTERM);
  if (!s.gone.wait_for(lock, std::chrono::seconds(10), [&] { return s.child.pid != pid; })) {
    kill(pid, SIGKILL);
    s.gone.wait(lock, [&] { return s.child.pid != pid; });
  }
}

}  // namespace pf
