// The hardened server's own behaviour, apart from any route.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/http_server.h"

namespace {

using namespace std::chrono_literals;

// A service told to stop the moment it has announced its port (a supervisor's
// SIGTERM) must end, not keep listening because its loop had not begun yet.
TEST(HardenedServer, StopAskedBeforeTheAcceptLoopRunsStillEndsIt) {
  pf::HardenedServer svr;
  ASSERT_GT(svr.bind_to_any_port("127.0.0.1"), 0);
  std::thread stopper([&] { svr.stopWhenListening(); });
  std::this_thread::sleep_for(100ms);  // the stop is asked for first
  auto listening = std::async(std::launch::async, [&] { return svr.listen_after_bind(); });
  const bool ended = listening.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the server kept listening after its stop";
  if (!ended) svr.stop();
  listening.get();
  stopper.join();
}

}  // namespace
