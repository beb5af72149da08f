// `view-library` as a user runs it: the real executable on the example chip,
// converting through the real bundled service into a private cache, then
// serving the prepared footprint sources until /shutdown.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "common/http_client.h"
#include "common/json.h"
#include "footprint/chip_library.h"
#include "library_test_support.h"
#include "support/loopback.h"

// Starts the built executable as a child process with its output sent to log files, waits until it
// answers over HTTP, then compares its printed lines, its replies and its exit status with fixed
// expectations. ViewLibraryProcess owns the child: the constructor spawns it, waitServing and
// waitExit poll it, and the destructor kills it if its status was not collected. Both polls go
// through exited(), the one place that records the exit code. The logs, the cache and the child's
// HOME lie in a work directory that each test supplies.
extern char** environ;

namespace fs = std::filesystem;
using libtest::TempDir;
using pf::Json;

namespace {

// An unreadable file gives an empty string, so callers cannot tell a missing log from an empty
// one.
std::string slurp(const fs::path& file) {
  auto text = pf::readFile(file);
  return text ? *text : "";
}

// A final newline adds no extra element, but a blank line in the middle counts: "a\n\nb\n" gives
// three.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ViewLibraryProcess {
 public:
  ViewLibraryProcess(const fs::path& chip, int port, const fs::path& work) : port_(port), work_(work) {
    std::vector<std::string> args = {PINFORGE_BIN, "view-library", chip.string(), "--no-open", "--port",
                                     std::to_string(port)};
    // The child gets exactly these variables and nothing from the test's own environment, so a
    // developer's cache or settings cannot change the output compared below.
    std::vector<std::string> env = {"NARVO_STEP_CACHE=" + (work / "cache").string(), "PATH=/usr/bin:/bin",
                                    "HOME=" + work.string(), "NO_COLOR=1", "ASAN_OPTIONS=detect_leaks=0"};
    // The pointers refer to the strings in args and env, so both vectors must stay alive and
    // unchanged until posix_spawn returns. The null entries end the two arrays.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 go to separate files, so standard output can be compared line by line
    // while errors are searched on their own.
    posix_spawn_file_actions_addopen(&fa, 1, (work / "out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (work / "err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn reports failure through its return value. The pid is then set to -1, which the
    // tests check before they use the object.
    if (posix_spawn(&pid_, PINFORGE_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ViewLibraryProcess() {
    // A reaped pid must not be signalled, because the system may have given the number to another
    // process. The waitpid after the kill keeps a zombie from staying behind.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string out() const { return slurp(work_ / "out.log"); }
  std::string err() const { return slurp(work_ / "err.log"); }
  // Never blocks. A child's status can be collected only once, so the first success is stored in
  // reaped_ and code_ and later calls return from those. Death by a signal becomes 128 plus its
  // number, for example 137 for SIGKILL (9). Needs a pid above 0, since waitpid takes -1 to mean
  // any child.
  bool exited() {
    int status = 0;
    if (reaped_ || waitpid(pid_, &status, WNOHANG) != pid_) return reaped_;
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // Waits for the server to answer; false when the process ends first or
  // the deadline passes (the first conversion runs in the real service).
  bool waitServing(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited()) return false;
      auto r = pf::httpGet(url("/health"), 1000);
      if (r && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Returns -1 when the child is still running at the deadline; a real exit status lies in 0 to
  // 255, so the two cannot be confused.
  int waitExit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return reaped_ ? code_ : -1;
  }
  pid_t pid() const { return pid_; }

 private:
  int port_;
  fs::path work_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

}  // namespace

TEST(ViewLibraryProcess, ServesTheExampleChip) {
  const fs::path bundled = fs::path(PINFORGE_BIN).parent_path() / "narvo-meshcast";
  if (!fs::exists(bundled)) GTEST_SKIP() << "narvo-meshcast not built next to narvo-pinforge";
  libtest::LastLibraryGuard lastLibrary;
  TempDir work("process");
  const fs::path chip = libtest::fixtureChip();
  const int port = pftest::freeLoopbackPort();
  // Declared after the guard and the work directory, so it is destroyed first: the child is gone
  // before either of them is cleaned up.
  ViewLibraryProcess server(chip, port, work.path());
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(server.waitServing(std::chrono::seconds(300))) << server.out() << server.err();

  const std::string d = chip.string();
  // The server is still running here, so its start-up lines must have reached the file by the time
  // /health answers 200.
  auto out = lines(server.out());
  // Stops the test on a wrong count, because the checks below index out[0] to out[6].
  ASSERT_EQ(out.size(), 7u) << server.out();
  EXPECT_EQ(out[0], "OK: loading SN65HVD230DR from " + d);
  EXPECT_EQ(out[1], "OK:   · footprint: " + d + "/SN65HVD230DR.kicad_mod");
  EXPECT_EQ(out[2], "OK:   · info.json: " + d + "/info.json");
  // rfind with position 0 tests for a prefix; the file name and the counts that follow are left
  // open.
  EXPECT_EQ(out[3].rfind("OK: cache MISS — GLB at " + (work.path() / "cache").string() + "/", 0), 0u) << out[3];
  EXPECT_NE(out[3].find(" meshes, "), std::string::npos);
  EXPECT_EQ(out[4], "OK:   · fusion: parsed " + d + "/SN65HVD230DR.lbr → picked 'SOIC-8' (best of 68 packages)");
  EXPECT_EQ(out[5], "OK:   · altium (PcbLib): parsed " + d + "/SN65HVD230DR.PcbLib → 'SN65HVD230' (8 pads)");
  EXPECT_EQ(out[6], "OK: narvo-pinforge running on port " + std::to_string(port));
  EXPECT_EQ(server.err().find("ERROR:"), std::string::npos) << server.err();

  auto sources = pf::httpGet(server.url("/api/footprint-sources"), 5000);
  ASSERT_TRUE(sources);
  Json doc = pf::parseJson(sources->body).value_or(Json());
  for (const char* key : {"kicad", "fusion", "altium"}) EXPECT_EQ(doc[key]["pad_count"], 8) << key;

  auto state = pf::httpGet(server.url("/state"), 5000);
  ASSERT_TRUE(state);
  Json s = pf::parseJson(state->body).value_or(Json());
  EXPECT_EQ(s["source"], "SN65HVD230DR.step");
  EXPECT_EQ(s["source_type"], "part-harvester");
  auto glb = pf::httpGet(server.url("/model.glb"), 5000);
  ASSERT_TRUE(glb);
  EXPECT_EQ(glb->body.substr(0, 4), "glTF");

  // The reply is not looked at; the exit status on the next line is the proof that the request
  // worked.
  pf::httpPost(server.url("/shutdown"), "", {}, 5000);
  EXPECT_EQ(server.waitExit(std::chrono::seconds(30)), 0);
  // Read only after the exit, and compared whole, so even a trailing newline would fail.
  EXPECT_EQ(slurp(pf::kLastLibraryFile), d);
}

TEST(ViewLibraryProcess, PreparationFailureEndsWithStatusOne) {
  TempDir work("process-fail");
  fs::path chip = work.dir("EMPTY");
  ViewLibraryProcess server(chip, pftest::freeLoopbackPort(), work.path());
  ASSERT_GT(server.pid(), 0);
  // Exactly 1 is expected, which tells an orderly failure from a timeout (-1) and from a crash by
  // signal (above 128).
  EXPECT_EQ(server.waitExit(std::chrono::seconds(60)), 1);
  EXPECT_EQ(server.out(), "");
  EXPECT_NE(server.err().find("Error: no .step in " + chip.string()), std::string::npos) << server.err();
}
