// Child processes, always from an argument vector (never through a shell).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace pf {

struct ProcessOutput {
  int status = 0;        // raw wait status
  std::string out;       // captured standard output
  std::string err;       // captured standard error
  bool success() const;  // exited normally with code 0
  std::string describeStatus() const;  // "exit status: 1" or "signal: 9 (SIGKILL)"
};

// Runs argv[0] looked up on PATH (or as given when it contains a slash), with
// standard input from /dev/null, and waits. Failure only when it cannot start.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv);

// Starts a child in its own session with descriptors 0-2 on /dev/null and
// does not wait for it. Returns its pid.
Result<pid_t> spawnDetached(const std::vector<std::string>& argv);

// What a child's descriptor 0, 1 or 2 is: /dev/null, ours as it is, or a
// descriptor of ours (a pipe end) moved there.
inline constexpr int kChildDevNull = -1;
inline constexpr int kChildInherits = -2;

struct ChildSpec {
  std::vector<std::string> argv;
  bool search_path = false;  // argv[0] looked up on PATH (unless it contains a slash)
  int stdin_fd = kChildDevNull;
  int stdout_fd = kChildDevNull;
  int stderr_fd = kChildDevNull;
  bool new_session = false;  // its own session, detached from our terminal
};

// Starts a child and does not wait for it. Whatever the spawning thread has
// blocked (the servers block their stop signals for one thread), the child
// starts with default signal dispositions and an empty mask; no descriptor
// of ours above 2 reaches it, above all not a listening socket, which a
// long-lived child would keep bound.
Result<pid_t> spawnChild(const ChildSpec& spec);

// A whole write to, or read from, a pipe, through interruptions; false on an error or an
// early end of file.
bool writeAllTo(int fd, const void* data, size_t size);
bool readAllFrom(int fd, void* data, size_t size);

// Waits, through interruptions, until `fd` has something to read or its end: 1 then, 0 when
// `deadline` passes first, -1 on an error (errno set).
int pollReadable(int fd, std::chrono::steady_clock::time_point deadline);

// Path of the running executable (/proc/self/exe).
Result<std::string> currentExePath();

}  // namespace pf
