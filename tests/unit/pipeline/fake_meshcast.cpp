// Stands in for narvo-meshcast when testing how the bundled service is
// started: it announces a port it is given, or misbehaves on request.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string args;
  bool parentWatch = false;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
    if (std::strcmp(argv[i], "--parent-watch") == 0) parentWatch = true;
  }
  if (parentWatch) prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (const char* log = std::getenv("FAKE_MESHCAST_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%d %s\n", static_cast<int>(getpid()), args.c_str());
      std::fclose(f);
    }
  }
  const char* mode = std::getenv("FAKE_MESHCAST_MODE");
  std::string m = mode ? mode : "announce";
  if (m == "exit") return 3;
  if (m == "garbage") {
    std::printf("hello from somewhere else\n");
  } else {
    const char* port = std::getenv("FAKE_MESHCAST_PORT");
    std::printf("narvo-meshcast listening on http://127.0.0.1:%s\n", port ? port : "1");
  }
  std::fflush(stdout);
  for (;;) pause();
}
