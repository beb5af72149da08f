// Runs the real executable and, where needed, a server plus a stand-in page
// that answers queued snippets.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/process.h"
#include "support/loopback.h"

extern char** environ;

namespace pf::clitest {

namespace fs = std::filesystem;

struct CliRun {
  int code = -1;
  std::string out, err;
};

inline CliRun runCli(std::vector<std::string> args) {
  args.insert(args.begin(), PINFORGE_BIN);
  auto r = runProcess(args);
  CliRun run;
  if (!r) return run;
  run.code = WIFEXITED(r->status) ? WEXITSTATUS(r->status) : 128 + WTERMSIG(r->status);
  run.out = r->out;
  run.err = r->err;
  return run;
}

inline int freePort() { return pftest::freeLoopbackPort(); }

inline fs::path tempDir(const std::string& tag) {
  fs::path d = fs::temp_directory_path() / ("pf-cli-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(nowMs()));
  fs::create_directories(d);
  return d;
}

// A server started with `view` on a STEP whose GLB is already in a private
// cache, so no conversion service is involved.
class ServerProcess {
 public:
  // With `convert`, that STEP is converted by the bundled service at start
  // (an empty cache); otherwise a tiny STEP is served from a seeded cache.
  // `extraEnv` adds NAME=value entries to the server's environment.
  explicit ServerProcess(int port, const fs::path& convert = {}, const std::vector<std::string>& extraEnv = {})
      : port_(port), dir_(tempDir("server")) {
    const std::string step = "ISO-10303-21;\nEND-ISO-10303-21;\n";
    fs::create_directories(dir_ / "cache");
    if (convert.empty()) {
      std::ofstream(dir_ / "chip.step") << step;
      fs::copy_file(fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/glb/soic8.glb",
                    dir_ / "cache" / (sha256Hex(step) + ".glb"));
    } else {
      fs::copy_file(convert, dir_ / "chip.step");
    }
    log_ = dir_ / "server.log";
    std::vector<std::string> args = {PINFORGE_BIN, "view", (dir_ / "chip.step").string(), "--no-open", "--port",
                                     std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NARVO_STEP_CACHE=" + (dir_ / "cache").string(), "PATH=/usr/bin:/bin",
                                    "HOME=" + dir_.string(), "ASAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn(&pid_, PINFORGE_BIN, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < (convert.empty() ? 100 : 1200) && !healthy(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~ServerProcess() {
    stopPage();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  bool healthy() const {
    auto r = httpGet(base() + "/health", 500);
    return r && r->status == 200;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string port() const { return std::to_string(port_); }
  pid_t pid() const { return pid_; }
  // Waits up to 60 s, then kills the server so a broken exit path fails the test instead of hanging it.
  int waitExit() {
    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string log() const { return readFile(log_).value_or(""); }

  // Answers every queued snippet with answer(code) until stopped; remembers the snippets.
  void startPage(std::function<Json(const std::string&)> answer) {
    running_ = true;
    page_ = std::thread([this, answer] {
      while (running_) {
        auto r = httpGet(base() + "/eval/pending", 1000);
        if (r) {
          auto job = parseJson(r->body).value_or(Json::object());
          if (job["job"].is_object()) {
            std::string code = job["job"]["code"], id = job["job"]["id"];
            {
              std::lock_guard<std::mutex> lock(mutex_);
              snippets_.push_back(code);
            }
            httpPost(base() + "/eval/" + id + "/result", compactJson(answer(code)), {}, 1000);
            continue;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void stopPage() {
    running_ = false;
    if (page_.joinable()) page_.join();
  }
  std::vector<std::string> snippets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return snippets_;
  }

 private:
  int port_;
  fs::path dir_, log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::atomic<bool> running_{false};
  std::thread page_;
  std::mutex mutex_;
  std::vector<std::string> snippets_;
};

}  // namespace pf::clitest
