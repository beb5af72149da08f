// The worker zygote, and the process it forks for each job: one translation, then exit.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include <Standard_Failure.hxx>

#include "common/threads.h"
#include "common/files.h"
#include "common/process.h"
#include "meshcast/glb_convert.h"
#include "meshcast/jobs.h"
#include "meshcast/worker.h"

namespace pf::meshcast {

namespace {

[[noreturn]] void runJobAndExit(const std::string& job, const std::string& inPath, const std::string& outPath) {
  JobResult result;
  const JobSpec* spec = jobNamed(job);
  if (spec == nullptr) {
    result = jobError("unknown worker job: " + job, 500);
  } else {
    try {
      result = spec->run(inPath, outPath);
    } catch (const std::exception& e) {
      result = jobError(std::string("translation failed: ") + e.what(), 500);
    } catch (const Standard_Failure& e) {
      result = jobError(std::string("translation failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"), 500);
    }
  }
  Json report = result.facts.is_object() ? result.facts : Json::object();
  report["ok"] = result.status == 200;
  report["status"] = result.status;
  if (result.status == 200) {
    report["content_type"] = result.contentType;
  } else {
    report["error"] = result.error;
  }
  auto st = writeFileAtomic(outPath + ".info.json", compactJson(report));
  std::fflush(nullptr);
  // Skip OCCT's static teardown and the leak checker's exit pass: the report
  // is on disk, nothing else matters now.
  _exit(st ? 0 : 1);
}

// An anonymous in-memory file holding `content`, by path: warming up leaves nothing behind
// in TMPDIR, and closing it leaves nothing open for the jobs' processes to inherit.
struct MemoryFile {
  int fd = -1;
  std::string path;
  MemoryFile(const char* name, std::string_view content = {}) {
    fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return;
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return;
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() {
    if (fd >= 0) ::close(fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

// Runs the first-use work of a real job ahead of it: a generated SOIC-8 (named, coloured
// products in an assembly, leads with bends) is written as STEP, read back, meshed and
// written as GLB. A plain box leaves too many first-use paths of a real chip model cold.
// Meshing runs on this thread alone: the zygote must stay single-threaded to fork.
void warmUp() {
  Json request = {{"body_width_mm", 3.9}, {"body_depth_mm", 4.9}, {"body_height_mm", 1.75},
                  {"standoff_height_mm", 0.1}, {"lead_shape", "gull-wing"}, {"lead_annotations", Json::array()}};
  for (int i = 1; i <= 8; ++i) request["lead_annotations"].push_back({{"number", std::to_string(i)}, {"side", i <= 4 ? "left" : "right"}});
  MemoryFile in("warmup.json", compactJson(request)), step("warmup.step"), glb("warmup.glb");
  if (in.path.empty() || step.path.empty() || glb.path.empty()) return;
  try {
    if (createChipJob(in.path, step.path).status == 200) (void)convertStepToGlb(step.path, glb.path, false);
  } catch (...) {
    // Only a head start: the job itself reports any real failure.
  }
}

bool stdinHasData() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// In the job's own process: the job's output goes to its log, and it ends when the
// service does.
[[noreturn]] void runForkedJob(const std::vector<std::string>& fields, pid_t service, int pids) {
  // The zygote's pipes to the service are not the job's to hold open: the service must see
  // the zygote's end when it ends.
  ::close(pids);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int log = ::open(fields[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int out = log >= 0 ? log : null;
  if (null >= 0) ::dup2(null, 0);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  if (log >= 0) ::close(log);
  if (null >= 0) ::close(null);
  // The first parent is the fork in between, which ends at once and hands this process to
  // the service. Any other parent means the service ended.
  const pid_t first = getppid();
  startQuietThread([first, service] {
    for (pid_t p; (p = getppid()) == first || p == service;) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _exit(1);
  }).detach();
  runJobAndExit(fields[0], fields[1], fields[2]);
}

// Forks the job's process, by way of a fork in between whose end hands it to the service;
// answers its pid, or -1. `pids` is the zygote's end of its pipe to the service.
int32_t forkJob(const std::string& message, pid_t service, int pids) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul; (nul = message.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(message.substr(start, nul - start));
  if (fields.size() != 4) return -1;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t between = fork();
  if (between == 0) {
    ::close(p[0]);
    const pid_t job = fork();
    if (job == 0) {
      ::close(p[1]);
      runForkedJob(fields, service, pids);
    }
    const int32_t answer = job;
    _exit(writeAllTo(p[1], &answer, sizeof answer) ? 0 : 1);
  }
  ::close(p[1]);
  int32_t job = -1;
  if (between < 0 || !readAllFrom(p[0], &job, sizeof job)) job = -1;
  ::close(p[0]);
  // Once the fork in between is reaped, the job's process is the service's child.
  while (between > 0 && waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
  }
  return job;
}

}  // namespace

int workerZygoteMain() {
  const pid_t service = getppid();
  // Pids go to the service on a descriptor of their own: whatever OpenCASCADE prints while
  // warming up goes to stdout, now /dev/null, and cannot garble them.
  const int pids = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (pids < 0) return 2;
  if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  bool warm = false;
  for (;;) {
    // A job that is already waiting is not delayed by the warm-up; it comes at the next
    // idle moment instead.
    if (!warm && !stdinHasData()) {
      warmUp();
      warm = true;
    }
    uint32_t size = 0;
    if (!readAllFrom(0, &size, sizeof size)) return 0;  // the service closed the pipe
    if (size > (1u << 20)) return 2;
    std::string message(size, '\0');
    if (!readAllFrom(0, message.data(), size)) return 0;
    const int32_t job = forkJob(message, service, pids);
    if (!writeAllTo(pids, &job, sizeof job)) return 0;
  }
}

}  // namespace pf::meshcast
