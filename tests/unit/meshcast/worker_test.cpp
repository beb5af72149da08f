// The worker zygote against the real service: one warm process forks each job's process,
// the service reaps and times out those processes as its own, and nothing outlives it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/files.h"
#include "service_harness.h"

using meshcast_test::ServiceProcess;

namespace {

struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
  int threads = 0;
  bool zygoteCommand = false;  // started as, or forked from, --worker-zygote
};

std::vector<Proc> processes() {
  std::vector<Proc> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = pf::readFile(e.path() / "stat");
    if (!stat) continue;
    Proc p;
    p.pid = static_cast<pid_t>(std::stoi(name));
    // stat: pid (comm) state ppid ... field 20 is num_threads; comm may hold spaces.
    if (std::sscanf(stat->c_str() + stat->rfind(')') + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %d",
                    &p.state, &p.ppid, &p.threads) != 3)
      continue;
    auto cmdline = pf::readFile(e.path() / "cmdline");
    p.zygoteCommand = cmdline && cmdline->find("--worker-zygote") != std::string::npos;
    found.push_back(p);
  }
  return found;
}

// The service's children: its zygote, and the processes of jobs that run or have ended
// unreaped (a zombie keeps no command line).
std::vector<Proc> childrenOf(pid_t service) {
  std::vector<Proc> kids;
  for (const Proc& p : processes())
    if (p.ppid == service) kids.push_back(p);
  return kids;
}

// The zygote, once it is the service's only child: the jobs' processes (forked from it, so
// with the same command line) have ended and been reaped.
pid_t waitForZygote(pid_t service) {
  for (int i = 0; i < 200; ++i) {
    auto kids = childrenOf(service);
    if (kids.size() == 1 && kids[0].zygoteCommand && kids[0].state != 'Z') return kids[0].pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

bool goneOrZombie(pid_t pid) {
  for (const Proc& p : processes())
    if (p.pid == pid) return p.state == 'Z';
  return true;
}

TEST(WorkerZygote, OneWarmSingleThreadedZygoteForksEveryJobAndALostOneIsReplaced) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const std::string soic = meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step");
  const pid_t zygote = waitForZygote(service.pid());
  ASSERT_GT(zygote, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(service.post("/convert", soic).status, 200);
  // The jobs' processes were the service's to reap: only the same zygote is left.
  EXPECT_EQ(waitForZygote(service.pid()), zygote);
  // A fork keeps only the thread that forks: after its warm-up the zygote must have no other.
  int threads = 0;
  for (const Proc& p : processes())
    if (p.pid == zygote) threads = p.threads;
  EXPECT_EQ(threads, 1);
  // A zygote that dies costs the next job nothing but a cold start.
  kill(zygote, SIGKILL);
  auto r = service.post("/convert", soic);
  EXPECT_EQ(r.status, 200) << r.body;
  const pid_t next = waitForZygote(service.pid());
  EXPECT_GT(next, 0);
  EXPECT_NE(next, zygote);
}

TEST(WorkerZygote, AStuckZygoteCostsOneJobItsTimeLimitAndIsReplaced) {
  ServiceProcess service({"--worker-timeout", "5"});
  ASSERT_TRUE(service.started());
  const std::string soic = meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step");
  const pid_t zygote = waitForZygote(service.pid());
  ASSERT_GT(zygote, 0);
  kill(zygote, SIGSTOP);
  auto r = service.post("/convert", soic);
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "STEP translation timed out after 5 s");
  EXPECT_TRUE(service.healthy());
  r = service.post("/convert", soic);
  EXPECT_EQ(r.status, 200) << r.body;
  const pid_t next = waitForZygote(service.pid());
  EXPECT_GT(next, 0);
  EXPECT_NE(next, zygote);
}

TEST(WorkerZygote, AJobsProcessEndsWhenTheServiceIsKilled) {
  auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{"--worker-timeout", "300"});
  ASSERT_TRUE(service->started());
  const pid_t servicePid = service->pid();
  const pid_t zygote = waitForZygote(servicePid);
  ASSERT_GT(zygote, 0);
  std::string big = meshcast_test::repeatedStep(meshcast_test::readFixture("SOIC-8_3.9x4.9mm_P1.27mm.step"), 120);
  auto answer = std::async(std::launch::async, [&] { return service->post("/convert", big); });
  pid_t job = -1;
  for (int i = 0; i < 400 && job < 0; ++i) {
    for (const Proc& k : childrenOf(servicePid))
      if (k.pid != zygote && k.state != 'Z') job = k.pid;
    if (job < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(job, 0) << "no job process became the service's child";
  kill(servicePid, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = goneOrZombie(job) && goneOrZombie(zygote);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << "the job's process or the zygote outlived the service";
  if (!gone) {
    kill(job, SIGKILL);
    kill(zygote, SIGKILL);
  }
  answer.wait();
  service.reset();  // reaps the killed service
}

}  // namespace
