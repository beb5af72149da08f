/*
 * Runs the real service as a child process and talks to it over loopback, for the tests of its
 * routes and life cycle. The constructor starts the program on a free port, waits for the line it
 * prints and takes the port from it; url() and the calls built on it depend on that port, so a
 * test checks the start before using them. The destructor ends the child and reaps it. The free
 * functions keep no state: they send a raw request, load fixtures, pick the JSON out of a GLB and
 * enlarge a STEP text.
 */
#include "service_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "support/loopback.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace meshcast_test {

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::vector<std::string> argv = {MESHCAST_EXE, "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // An overridden variable is left out here and added below. With both entries present, which
    // one the child finds would not be defined.
    if (!env.count(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  // These pointers lead into the strings of argv and envs, so neither vector may change until the
  // spawn is done.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy made on
  // descriptor 1 lacks the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (posix_spawn(&pid_, MESHCAST_EXE, &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end, read() would never report the end of the stream if the
  // child died early.
  close(out[1]);
  // The announcement line carries the real port.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The short wait brings the loop back to its deadline check even when the child prints
    // nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  announcement_ = line.substr(0, line.find('\n'));
  size_t colon = announcement_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(announcement_.c_str() + colon + 1);
}

ServiceProcess::~ServiceProcess() {
  // After a failed spawn pid_ is -1, and kill() with -1 would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st = 0;
  waitpid(pid_, &st, 0);
}

std::string ServiceProcess::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

pf::HttpResponse ServiceProcess::get(const std::string& path) const {
  auto r = pf::httpGet(url(path), 60000);
  // A failure in transport yields a default response, and its error text is dropped.
  return r ? *r : pf::HttpResponse{};
}

pf::HttpResponse ServiceProcess::post(const std::string& path, const std::string& body,
                                      const std::string& contentType) const {
  // Conversions run through POST, so it may take ten minutes where get() has one.
  auto r = pf::httpPost(url(path), body, {{"Content-Type", contentType}}, 600000);
  return r ? *r : pf::HttpResponse{};
}

bool ServiceProcess::healthy() const {
  auto r = get("/health");
  return r.status == 200 && r.body == R"({"ok":true,"service":"narvo-meshcast"})";
}

// Sends the target byte for byte, without an HTTP client that might tidy dots or escapes first.
RawAnswer rawGet(int port, const std::string& target) {
  RawAnswer a;
  int fd = pftest::connectLoopback(port);
  if (fd < 0) return a;
  // "Connection: close" makes the server end the stream, which is what ends the read loop below.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<size_t>(n));
  close(fd);
  // In "HTTP/1.1 200" the status starts at offset 9, and more than 12 bytes means its three digits
  // have arrived.
  if (resp.size() > 12 && resp.compare(0, 5, "HTTP/") == 0) a.status = std::atoi(resp.c_str() + 9);
  size_t hdrEnd = resp.find("\r\n\r\n");
  if (hdrEnd != std::string::npos) a.body = resp.substr(hdrEnd + 4);
  return a;
}

std::string fixturePath(const std::string& name) {
  return std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step/" + name;
}

std::string readFixture(const std::string& name) {
  auto r = pf::readFile(fixturePath(name));
  return r ? *r : std::string();
}

pf::Json glbJsonChunk(const std::string& glb) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, glb.data() + at, 4);
    return v;
  };
  // The size test comes first, so the reads at offsets 4, 8 and 12 stay inside the data.
  if (glb.size() < 20 || glb.compare(0, 4, "glTF") != 0 || u32(4) != 2 || u32(8) != glb.size()) return nullptr;
  uint32_t len = u32(12);
  // Subtracting from the size, already known to be at least 20, avoids the overflow that adding 20
  // to a huge length could cause.
  if (glb.compare(16, 4, "JSON") != 0 || len > glb.size() - 20) return nullptr;
  auto j = pf::parseJson(std::string_view(glb).substr(20, len));
  return j ? *j : pf::Json(nullptr);
}

// Header and tail stay single while the data section is written once per copy, with its ids
// shifted. With ids up to 50, #7 becomes #57 in the second copy; definitions and references move
// alike, so each copy refers only to itself. The text must contain "DATA;" and a later "ENDSEC;".
std::string repeatedStep(const std::string& step, int copies) {
  size_t data = step.find("DATA;"), end = step.rfind("ENDSEC;");
  std::string body = step.substr(data + 5, end - data - 5);
  long maxId = 0;
  for (size_t i = 0; i < body.size(); ++i)
    if (body[i] == '#') maxId = std::max(maxId, std::strtol(body.c_str() + i + 1, nullptr, 10));
  std::string out = step.substr(0, data + 5);
  for (int k = 0; k < copies; ++k) {
    long offset = k * maxId;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '#' && i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
        char* endp = nullptr;
        long id = std::strtol(body.c_str() + i + 1, &endp, 10);
        out += "#" + std::to_string(id + offset);
        // Stops on the id's last digit, as the loop's own step moves past it.
        i = static_cast<size_t>(endp - body.c_str()) - 1;
      } else {
        out.push_back(body[i]);
      }
    }
  }
  return out + step.substr(end);
}

}  // namespace meshcast_test
