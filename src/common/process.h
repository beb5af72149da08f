// Child processes, always from an argument vector (never through a shell).
#pragma once
#include <spawn.h>
#include <sys/types.h>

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

// Gives a child default signal dispositions and an empty mask, whatever the
// spawning thread has blocked (the server blocks SIGINT for its own thread).
// `extra_flags` are added to the attribute's flags (e.g. POSIX_SPAWN_SETSID).
void resetChildSignals(posix_spawnattr_t& attr, short extra_flags = 0);

// Path of the running executable (/proc/self/exe).
Result<std::string> currentExePath();

}  // namespace pf
