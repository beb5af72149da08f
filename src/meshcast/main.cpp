// narvo-meshcast: the STEP conversion service and footprint-library server.
//
//   narvo-meshcast [--port N] [--bind ADDR] [--parent-watch] [--worker-timeout S]
//
// Binds 127.0.0.1 unless --bind or NARVO_MESHCAST_BIND says otherwise, and
// announces "narvo-meshcast listening on http://<addr>:<port>" on stdout.
// --parent-watch ends the service with the process that started it.
#include <sys/prctl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/process.h"
#include "meshcast/service.h"
#include "meshcast/worker.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "narvo-meshcast: %s\nusage: narvo-meshcast [--port N] [--bind ADDR] [--parent-watch] [--worker-timeout SECONDS]\n", why);
  return 2;
}

bool parseInt(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Hidden mode: the service's worker zygote, which forks a process for each job read on stdin.
  if (argc == 2 && std::strcmp(argv[1], "--worker-zygote") == 0) return pf::meshcast::workerZygoteMain();

  pf::meshcast::ServiceOptions opt;
  if (const char* b = std::getenv("NARVO_MESHCAST_BIND"); b && *b) opt.bind = b;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = next();
      if (!v || !parseInt(v, 0, 65535, opt.port)) return usage("--port needs a number from 0 to 65535");
    } else if (a == "--bind") {
      const char* v = next();
      if (!v || !*v) return usage("--bind needs an address");
      opt.bind = v;
    } else if (a == "--worker-timeout") {
      const char* v = next();
      if (!v || !parseInt(v, 1, 86400, opt.worker.timeoutSeconds)) return usage("--worker-timeout needs seconds from 1 to 86400");
    } else if (a == "--parent-watch") {
      opt.parentWatch = true;
    } else if (a == "--help" || a == "-h") {
      usage("STEP conversion service");
      return 0;
    } else {
      return usage(("unknown argument: " + a).c_str());
    }
  }
  if (opt.parentWatch) prctl(PR_SET_PDEATHSIG, SIGTERM);
  auto exe = pf::currentExePath();
  if (!exe) return usage(("cannot find own executable: " + exe.message()).c_str());
  opt.worker.exePath = *exe;
  opt.roots = pf::meshcast::libraryRootsFromEnv();
  return pf::meshcast::runService(opt);
}
