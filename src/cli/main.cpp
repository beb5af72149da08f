// narvo-pinforge: one executable that is both the local viewer server and the
// command-line client an agent drives it with.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/parser.h"

namespace {

// Descriptors 0-2 must exist before anything opens a file, or a later open
// would land on them and output would go to the wrong place.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  ensureStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = pf::cli::parseArgs(args);
  if (!parsed.cli) {
    std::fputs(parsed.output.c_str(), parsed.to_stderr ? stderr : stdout);
    return parsed.exit_code;
  }
  return pf::cli::dispatch(*parsed.cli);
}
