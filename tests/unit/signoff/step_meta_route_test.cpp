/*
 * Checks how the step-meta route turns the outcome of reading a STEP file and asking the service
 * into a status and a body. Each case builds a new server state, scripts the service's answer and
 * then sends one GET through the router.
 */
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "route_requests.h"
#include "scripted_service.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf {
namespace {

TEST(StepMetaRoute, AnswersFromServiceAndMapsEveryFailure) {
  pftest::ScriptedService service;
  pftest::ScopedEnv env;
  pftest::TempDir dir;
  env.set("MESHCAST_SERVICE_API", service.base());
  const std::string url = service.base() + "/step-meta";
  struct Case {
    const char* name;
    std::optional<std::string> stepFile;  // relative to dir; nullopt = no source STEP path
    int serviceStatus;
    const char* serviceBody;
    int status;
    std::string body;
  };
  // In the first two rows the service would answer 200, so those errors arise before its answer
  // matters. A 404 from the service stays a 404 with a hint about the fallback, while a 503
  // becomes a 502. Good metadata is passed through unchanged.
  const Case cases[] = {
      {"no path", std::nullopt, 200, "{}", 404,
       err("no source STEP path on this server (started without view-library?)")},
      {"missing file", "missing.step", 200, "{}", 500,
       err("read step: No such file or directory (os error 2)")},
      {"not deployed", "a.step", 404, "", 404,
       err("service-meshcast /step-meta endpoint not yet deployed (returned 404). Falling back to GLB-walk detection.")},
      {"service error", "b.step", 503, "down", 502,
       err("upstream /step-meta failed: POST " + url + ": HTTP status server error (503 Service Unavailable) for url (" +
           url + "): down")},  // the service's own reason is passed on
      {"metadata", "c.step", 200, R"({"length_unit":"mm","solids":[{"bbox_mm":[0,0,0,1,1,1]}]})", 200,
       R"({"length_unit":"mm","solids":[{"bbox_mm":[0,0,0,1,1,1]}]})"},
  };
  for (const auto& c : cases) {
    pftest::TempDir cache;  // a fresh cache, so no case answers from an earlier one
    env.set("NARVO_STEP_CACHE", cache.path());
    server::Model model{.source = std::string("X.step")};
    if (c.stepFile) model.step_path = dir / *c.stepFile;
    auto state = server::makeServerState(model, {.mpn = "X"}, 8871);
    if (c.stepFile) {
      // The path of missing.step is recorded in the model but the file is never written, which is
      // what makes the read fail.
      if (*c.stepFile != "missing.step") {
        ASSERT_TRUE(writeFileAtomic(dir / *c.stepFile, c.name).ok());
      }
    }
    // Replaces the previous case's answer for the same path.
    service.answer("/step-meta", c.serviceStatus, c.serviceBody);
    server::Response r = server::handleRequest(*state, get("/api/step-meta"));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

}  // namespace
}  // namespace pf
