// Conversion cost per fixture STEP: through narvo-meshcast (a fresh worker
// process per request, as the main program sees it) next to the same
// read + mesh + write done directly in this process, and the share of that
// direct conversion the step metadata (B-rep chip detection included) takes:
// it is computed on the same parsed document and rides along in the GLB.
// Prints a table; the median of three runs each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/http_client.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_document.h"
#include "meshcast/step_meta.h"

extern char** environ;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Starts the service on a free port; returns its pid and port.
bool startService(pid_t& pid, int& port) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(MESHCAST_EXE), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
  int rc = posix_spawn(&pid, MESHCAST_EXE, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) return false;
  std::string line;
  char buf[256];
  ssize_t n;
  while (line.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) line.append(buf, n);
  close(out[0]);
  size_t colon = line.rfind(':');
  port = colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
  return port > 0;
}

}  // namespace

int main() {
  std::string dir = std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step";
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".step") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  pid_t pid = -1;
  int port = -1;
  if (!startService(pid, port)) {
    std::fprintf(stderr, "cannot start %s\n", MESHCAST_EXE);
    return 1;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/convert";
  std::string glbPath = (std::filesystem::temp_directory_path() / ("meshcast-bench-" + std::to_string(getpid()) + ".glb")).string();

  std::printf("%-48s %10s %10s %7s %8s %7s %10s %10s\n", "fixture", "service ms", "direct ms", "ratio", "meta ms",
              "meta %", "triangles", "GLB bytes");
  for (const auto& f : files) {
    auto step = pf::readFile(f);
    if (!step) continue;
    std::vector<double> service, direct, meta;
    uint64_t triangles = 0;
    size_t glbBytes = 0;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = pf::httpPost(url, *step, {{"Content-Type", "application/step"}}, 600000);
      service.push_back(msSince(t0));
      if (r && r->status == 200) glbBytes = r->body.size();

      t0 = std::chrono::steady_clock::now();
      auto s = pf::meshcast::convertStepToGlb(f, glbPath);
      direct.push_back(msSince(t0));
      if (s) triangles = s->triangles;

      if (auto doc = pf::meshcast::readStepFile(f)) {
        t0 = std::chrono::steady_clock::now();
        (void)pf::meshcast::stepMetadata(*doc);
        meta.push_back(msSince(t0));
        pf::meshcast::closeXcafDocument(doc->doc);
      }
    }
    double sv = median(service), dv = median(direct), mv = meta.empty() ? 0.0 : median(meta);
    // The direct conversion includes the metadata: its share is meta / (direct - meta) of a plain conversion.
    std::printf("%-48s %10.1f %10.1f %7.2f %8.1f %6.1f%% %10llu %10zu\n", std::filesystem::path(f).filename().c_str(), sv,
                dv, sv / dv, mv, dv > mv ? 100.0 * mv / (dv - mv) : 0.0, static_cast<unsigned long long>(triangles),
                glbBytes);
  }
  std::filesystem::remove(glbPath);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 0;
}
