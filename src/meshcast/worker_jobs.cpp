// The worker process: one translation, then exit (started for the job, or on standby).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <Standard_Failure.hxx>

#include "common/threads.h"
#include "common/files.h"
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

// A path to an anonymous in-memory file holding `content`: warming up leaves nothing
// behind in TMPDIR.
std::string memoryFile(const char* name, std::string_view content = {}) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return "";
  if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return "";
  return "/proc/self/fd/" + std::to_string(fd);
}

// Runs the first-use work of a real job ahead of it: a generated SOIC-8 (named, coloured
// products in an assembly, leads with bends) is written as STEP, read back, meshed and
// written as GLB. A plain box leaves too many first-use paths of a real chip model cold.
void warmUp() {
  Json request = {{"body_width_mm", 3.9}, {"body_depth_mm", 4.9}, {"body_height_mm", 1.75},
                  {"standoff_height_mm", 0.1}, {"lead_shape", "gull-wing"}, {"lead_annotations", Json::array()}};
  for (int i = 1; i <= 8; ++i) request["lead_annotations"].push_back({{"number", std::to_string(i)}, {"side", i <= 4 ? "left" : "right"}});
  std::string in = memoryFile("warmup.json", compactJson(request));
  std::string step = memoryFile("warmup.step"), glb = memoryFile("warmup.glb");
  if (in.empty() || step.empty() || glb.empty()) return;
  try {
    if (createChipJob(in, step).status == 200) (void)convertStepToGlb(step, glb);
  } catch (...) {
    // Only a head start: the job itself reports any real failure.
  }
}

// The job line is written whole by the service and then closed.
std::optional<std::string> readAllStdin() {
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

bool stdinHasData() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

int standbyWorkerMain(bool warm) {
  // A job that is already waiting (no standby was ready) is not delayed by the warm-up.
  if (warm && !stdinHasData()) warmUp();
  auto message = readAllStdin();
  if (!message || message->empty()) return 0;  // the service closed the pipe: no job
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul; (nul = message->find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(message->substr(start, nul - start));
  if (fields.size() != 4) return 2;
  int log = ::open(fields[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }
  // The thread that started this process may be long gone, so a parent-death signal would
  // fire at the wrong time; watch the parent process instead.
  const pid_t parent = getppid();
  startQuietThread([parent] {
    while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _exit(1);
  }).detach();
  runJobAndExit(fields[0], fields[1], fields[2]);
}

}  // namespace pf::meshcast
