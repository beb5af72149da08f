/*
 * Starts child processes with posix_spawn and moves bytes over descriptors. spawnChild turns a
 * ChildSpec into file actions and attributes, and both other starters go through it: runProcess
 * hands it two pipe ends, drains them and then reaps the child, while spawnDetached returns the
 * pid at once. The read, write and poll helpers stand apart and leave the caller's descriptor
 * open.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/files.h"

extern char** environ;

namespace pf {

// WIFEXITED has to come first: a child killed by signal 9 has raw status 9, whose exit code bits
// are 0, so the code alone would look like success.
bool ProcessOutput::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ProcessOutput::describeStatus() const {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // Gives "KILL" without the SIG prefix, or null for a number that has no name; then the number
    // is printed alone.
    const char* abbrev = sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "unknown status " + std::to_string(status);
}

namespace {

// The pointers borrow from `argv`, which must outlive the result and stay unchanged. The closing
// null is how exec finds the end.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

void setChildFd(posix_spawn_file_actions_t& fa, int target, int source) {
  // With no file action the child simply keeps our descriptor of that number.
  if (source == kChildInherits) return;
  if (source == kChildDevNull)
    posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, source, target);
}

}  // namespace

namespace {

// Repeats `io` (read or write) until `size` bytes have passed.
template <class Io, class Byte>
bool transferAll(Io io, int fd, Byte* p, size_t size) {
  while (size > 0) {
    ssize_t n = io(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero from read is the end of the input. On false, part of the data may already have passed.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAllTo(int fd, const void* data, size_t size) {
  return transferAll(::write, fd, static_cast<const char*>(data), size);
}

bool readAllFrom(int fd, void* data, size_t size) {
  return transferAll(::read, fd, static_cast<char*>(data), size);
}

int pollReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The clamp keeps the wait within int: with 90 s left, one poll of 60 s is followed by another
    // for the rest. A deadline already past still polls once with 0, so waiting data is reported
    // before a timeout.
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return ready > 0 ? 1 : -1;
    if (left.count() <= 0) return 0;
  }
}

Result<pid_t> spawnChild(const ChildSpec& spec) {
  if (spec.argv.empty()) return fail("empty command");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  setChildFd(fa, 0, spec.stdin_fd);
  setChildFd(fa, 1, spec.stdout_fd);
  setChildFd(fa, 2, spec.stderr_fd);
  // File actions run in the order added, so this must follow the dup2 steps, whose source
  // descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and default set above take effect only through these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  auto args = cArgs(spec.argv);
  const char* file = spec.argv[0].c_str();
  int rc = spec.search_path ? posix_spawnp(&pid, file, &fa, &attr, args.data(), environ)
                            : posix_spawn(&pid, file, &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(systemErrorText(rc));
  return pid;
}

Result<ProcessOutput> runProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty command");
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps a child started by another thread from holding a write end open; the
  // copies dup2 makes in our child do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return fail(systemErrorText(errno));
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return fail(systemErrorText(errno));
  }
  ChildSpec spec;
  spec.argv = argv;
  spec.search_path = true;
  spec.stdout_fd = outPipe[1];
  spec.stderr_fd = errPipe[1];
  auto pid = spawnChild(spec);
  // Our write ends must go before reading starts, or the pipes would never reach their end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (!pid) {
    close(outPipe[0]);
    close(errPipe[0]);
    return fail(pid.message());
  }
  ProcessOutput result;
  // Both pipes are watched together; draining one first could leave the child blocked on the other
  // once it is full.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, which is how a finished pipe drops out. A hang-up may
      // still have data behind it, so it is read until read returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  while (waitpid(*pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

Result<pid_t> spawnDetached(const std::vector<std::string>& argv) {
  ChildSpec spec;
  spec.argv = argv;
  spec.search_path = true;
  spec.new_session = true;
  return spawnChild(spec);
}

Result<std::string> currentExePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(systemErrorText(ec.value()));
  return p.string();
}

}  // namespace pf
