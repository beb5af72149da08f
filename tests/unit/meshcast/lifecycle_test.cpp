// Start-up announcement, health, unknown routes and ending with the parent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/process.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;

namespace {

TEST(Lifecycle, AnnouncesLoopbackPortAndAnswersHealth) {
  ServiceProcess service;
  ASSERT_TRUE(service.started()) << service.announcement();
  EXPECT_EQ(service.announcement(),
            "narvo-meshcast listening on http://127.0.0.1:" + std::to_string(service.port()));
  auto r = service.get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"service":"narvo-meshcast"})");
  EXPECT_EQ(service.get("/no-such-route").status, 404);
  EXPECT_EQ(service.post("/health", "x").status, 404);
}

// A service killed outright leaves its job directories; the next start
// removes those, and only those: a live service's jobs stay.
TEST(Lifecycle, StartSweepsJobDirectoriesOfDeadServices) {
  const std::string tmp = std::filesystem::temp_directory_path() / ("pf-sweep-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = tmp + "/narvo-meshcast-" + std::to_string(dead) + "-abc123";
  const std::string live = tmp + "/narvo-meshcast-" + std::to_string(getpid()) + "-def456";
  const std::string other = tmp + "/narvo-meshcast-notes";
  for (const auto& d : {stale, live, other}) std::filesystem::create_directories(d + "/job");
  {
    ServiceProcess service({}, {{"TMPDIR", tmp}});
    ASSERT_TRUE(service.started()) << service.announcement();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
  }
  std::filesystem::remove_all(tmp);
}

// A browser page of another origin, or one on a rebound name, must not spend
// the service's work; no request may bring more body than its route needs.
TEST(Lifecycle, RefusesForeignHostsCrossOriginCallsAndOversizedBodies) {
  ServiceProcess service;
  ASSERT_TRUE(service.started()) << service.announcement();
  struct Case {
    const char* method;
    const char* path;
    pf::HeaderList headers;
    std::string body;
    long status;
    const char* says;
  };
  const Case cases[] = {
      {"GET", "/health", {{"Host", "127.evil.com"}}, "", 403, "forbidden: host '127.evil.com' is not allowed"},
      {"POST", "/convert", {{"Origin", "http://evil.example"}}, "ISO-10303-21;", 403, "forbidden: cross-origin"},
      {"POST", "/create-chip", {}, std::string(2 << 20, ' '), 413, "request body larger than 1048576 bytes"},
      {"POST", "/convert", {{"Host", "localhost"}}, "", 422, "STEP read failed: empty file"},
  };
  for (const auto& c : cases) {
    pf::HttpRequest request;
    request.method = c.method;
    request.url = service.url(c.path);
    request.headers = c.headers;
    request.body = c.body;
    request.timeout_ms = 20000;
    auto r = pf::httpSend(request);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_NE(r->body.find(c.says), std::string::npos) << c.path << ": " << r->body;
  }
}

TEST(Lifecycle, ParentWatchEndsTheServiceWithItsParent) {
  // A shell starts the service, reports its pid and exits after a moment.
  std::string cmd = std::string("'") + MESHCAST_EXE + "' --port 0 --parent-watch >/dev/null 2>&1 & echo $!; sleep 1";
  auto out = pf::runProcess({"/bin/sh", "-c", cmd});
  ASSERT_TRUE(out && out->success());
  pid_t pid = std::atoi(out->out.c_str());
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Without a reaping init the ended process lingers as a zombie.
    std::string stat;
    if (auto s = pf::readFile("/proc/" + std::to_string(pid) + "/stat")) stat = *s;
    size_t paren = stat.rfind(')');
    gone = kill(pid, 0) != 0 || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << "narvo-meshcast outlived its parent";
  if (!gone) kill(pid, SIGKILL);
}

}  // namespace
