// Starts a real narvo-meshcast on a free loopback port for a test, and
// speaks plain HTTP to it.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/json.h"

namespace meshcast_test {

class ServiceProcess {
 public:
  // Extra arguments after "--port 0"; env entries override the test's own.
  explicit ServiceProcess(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& announcement() const { return announcement_; }
  std::string url(const std::string& path) const;

  pf::HttpResponse get(const std::string& path) const;
  pf::HttpResponse post(const std::string& path, const std::string& body,
                        const std::string& contentType = "application/step") const;
  bool healthy() const;

 private:
  pid_t pid_ = -1;
  int port_ = -1;
  std::string announcement_;
};

struct RawAnswer {
  int status = 0;
  std::string body;
};
// Sends the target exactly as given (no client-side path clean-up).
RawAnswer rawGet(int port, const std::string& target);

std::string fixturePath(const std::string& name);
std::string readFixture(const std::string& name);

// Repeats the DATA section of a STEP file with renumbered entities: many independent
// products in one big, valid file, for a job that takes its time.
std::string repeatedStep(const std::string& step, int copies);

// The JSON chunk of a GLB after checking its header; null when malformed.
pf::Json glbJsonChunk(const std::string& glb);

}  // namespace meshcast_test
