/*
 * Tests how the base address of the conversion and footlib services is found. A configured address
 * wins and loses its trailing slashes; without one, a child process is started and its address is
 * read from the line it announces. The fixture swaps that child for a fake which logs its starts
 * and announces the port of an in-process FakeService, so requests sent to the child's address are
 * answered by the test itself. The child is shared by the whole process, so tests stop it before
 * they begin and after they end. The last test runs the real executable when it has been built.
 */
#include "pipeline/service_base.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "fake_service.h"
#include "pipeline/embedded_service.h"
#include "pipeline/step_cache.h"
#include "pipeline/step_meta.h"
#include "test_env.h"

namespace {

using pftest::FakeRequest;
using pftest::FakeService;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Running, not merely a zombie waiting to be reaped.
bool alive(pid_t pid) {
  // If the process is gone the file cannot be opened, stat stays empty, no ')' is found and the
  // answer is false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may hold spaces or ')' itself, so the last ')' is the
  // reliable mark. In "12 (a) b) S 1" the state letter S stands two characters after it.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

TEST(ServiceBase, ConfiguredBasesLoseTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://meshcast.example:8080", "http://meshcast.example:8080"},
      {"http://meshcast.example:8080/", "http://meshcast.example:8080"},
      {"https://example.com/api///", "https://example.com/api"},
      {"", ""},  // set but empty stays empty
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE("'" + value + "'");
    pftest::ScopedEnv env;
    env.set("MESHCAST_SERVICE_API", value);
    env.set("FOOTLIB_SERVICE_API", value);
    EXPECT_EQ(pf::conversionServiceBase(), expected);
    EXPECT_EQ(pf::footlibServiceBase(), expected);
  }
}

TEST(ServiceBase, Announcement) {
  // The port must be 1 to 65535 with nothing after it, and the host must be the loopback address.
  // Port 0 is refused because it is a request for a free port, not one that can be connected to.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"narvo-meshcast listening on http://127.0.0.1:40123", "http://127.0.0.1:40123"},
      {"narvo-meshcast listening on http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"narvo-meshcast listening on http://127.0.0.1:65536", std::nullopt},
      {"narvo-meshcast listening on http://127.0.0.1:0", std::nullopt},
      {"narvo-meshcast listening on http://127.0.0.1:", std::nullopt},
      {"narvo-meshcast listening on http://127.0.0.1:80/x", std::nullopt},
      {"narvo-meshcast listening on http://0.0.0.0:80", std::nullopt},
      {"something else", std::nullopt}};
  for (const auto& [line, base] : cases) EXPECT_EQ(pf::parseAnnouncement(line), base) << line;
}

// With neither service variable set, both bases are one narvo-meshcast child.
class BundledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child left by an earlier test would go on being used with its old port, so it is ended
    // before the environment for the next one is set up.
    pf::stopEmbeddedService();
    env.unset("MESHCAST_SERVICE_API");
    env.unset("FOOTLIB_SERVICE_API");
    env.set("NARVO_STEP_CACHE", tmp / "cache");
    env.set("NARVO_MESHCAST_BIN", PF_FAKE_MESHCAST_BIN);
    env.set("FAKE_MESHCAST_LOG", log());
    env.unset("FAKE_MESHCAST_MODE");
  }
  void TearDown() override { pf::stopEmbeddedService(); }
  // The fake child adds one line here per start: its pid, a space, then its arguments. The number
  // of lines is therefore the number of starts.
  std::string log() const { return tmp / "starts.log"; }

  // TearDown runs before these members are destroyed, so the child is stopped before its log
  // directory and environment go.
  pftest::TempDir tmp;
  pftest::ScopedEnv env;
};

TEST_F(BundledServiceTest, StartsOnceAndOutlivesTheThreadThatAskedFirst) {
  // The GLB literal needs its explicit length because it contains NUL bytes: 12 bytes of header, 8
  // of chunk header and 4 of JSON make 24, which is also the 0x18 in its length field.
  FakeService service([](const FakeRequest&, int fd) {
    // The smallest whole GLB: header and an empty JSON object chunk.
    const std::string glb("glTF\x02\0\0\0\x18\0\0\0\x04\0\0\0JSON{}  ", 24);
    FakeService::send(fd, FakeService::answer(200, "OK", {{"X-Meshes", "1"}}, glb));
  });
  // Must be set before the first lookup, since the child gets its environment when it starts.
  env.set("FAKE_MESHCAST_PORT", std::to_string(service.port()));

  // First callers on short-lived threads, as request threads would be.
  std::vector<std::string> bases(4);
  std::vector<std::thread> callers;
  // Each thread writes its own element of a vector that is already full size, so no lock is needed
  // and the references stay valid.
  for (auto& b : bases) callers.emplace_back([&b] { b = pf::conversionServiceBase(); });
  for (auto& t : callers) t.join();
  for (const auto& b : bases) EXPECT_EQ(b, service.base());
  EXPECT_EQ(pf::footlibServiceBase(), service.base());
  {
    // A value that is not UTF-8 counts as unset.
    pftest::ScopedEnv invalid;
    // The byte 0xFF cannot occur in UTF-8.
    invalid.set("MESHCAST_SERVICE_API", "http://h\xFF/");
    EXPECT_EQ(pf::conversionServiceBase(), service.base());
  }

  auto starts = lines(log());
  // Four concurrent callers, the footlib lookup and the invalid value must all have shared a
  // single start.
  ASSERT_EQ(starts.size(), 1u);
  // stoi stops at the space after the pid.
  const pid_t pid = std::stoi(starts[0]);
  EXPECT_EQ(starts[0].substr(starts[0].find(' ') + 1), "--port 0 --parent-watch");
  // Linux can signal a child when the thread that created it exits, even though the process lives
  // on. The pause gives such a signal time to arrive before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(alive(pid)) << "the child must not end with the thread that started it";

  auto r = pf::convertStep("model");
  ASSERT_TRUE(r.ok()) << r.message();
  // The count has to come from the X-Meshes header, as the GLB's JSON is an empty object.
  EXPECT_EQ(r->meshes, 1u);
  EXPECT_EQ(service.requests().size(), 1u);

  // A child that has ended is replaced on the next use.
  pf::stopEmbeddedService();
  // Checked straight after the call, so stopping has to wait until the child has really ended.
  EXPECT_FALSE(alive(pid));
  // The new child announces the same port, so the address cannot show the restart; the second log
  // line does.
  EXPECT_EQ(pf::conversionServiceBase(), service.base());
  EXPECT_EQ(lines(log()).size(), 2u);
}

TEST_F(BundledServiceTest, AServiceThatCannotStartGivesAClearError) {
  struct Case {
    std::string name;
    std::string bin;
    std::string mode;
    std::string why;
  };
  const std::string missing = tmp / "no-such-meshcast";
  auto startFailed = [](const std::string& bin, const std::string& reason) {
    return "cannot start the bundled service narvo-meshcast (" + bin + "): " + reason;
  };
  const std::vector<Case> cases = {
      {"missing executable", missing, "",
       "the conversion service narvo-meshcast was not found at " + missing +
           " (No such file or directory (os error 2)). `narvo-pinforge install` run from a build copies both "
           "executables; or set MESHCAST_SERVICE_API to the address of a running narvo-meshcast"},
      {"exits at once", PF_FAKE_MESHCAST_BIN, "exit",
       startFailed(PF_FAKE_MESHCAST_BIN, "it closed its output before announcing its port (exit status: 3)")},
      {"announces something else", PF_FAKE_MESHCAST_BIN, "garbage",
       startFailed(PF_FAKE_MESHCAST_BIN, "unexpected announcement: hello from somewhere else")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("NARVO_MESHCAST_BIN", c.bin);
    env.set("FAKE_MESHCAST_MODE", c.mode);

    // A failed start must not be remembered: each case expects its own reason although the lookup
    // before it failed too.
    pf::ServiceBase base = pf::resolveConversionService();
    EXPECT_EQ(base.url, "http://127.0.0.1:0");
    EXPECT_EQ(base.start_error, c.why);
    // The fallback address is never shown: nothing listens there.
    auto r = pf::convertStep("model");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.why);
    // Metadata requests must report the same reason as conversions, not a connection error for
    // port 0.
    auto meta = pf::fetchStepMeta("model");
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.message(), c.why);
  }
}

// The real narvo-meshcast, once it has been built, with no configuration at all.
TEST(RealBundledService, ConvertsAKiCadModel) {
#ifndef PF_MESHCAST_BIN
  GTEST_SKIP() << "narvo-meshcast is not part of this build";
#else
  const std::string bin = PF_MESHCAST_BIN;
  const std::string fixture = std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/step/SOIC-8_3.9x4.9mm_P1.27mm.step";
  if (!std::filesystem::exists(bin)) GTEST_SKIP() << bin << " has not been built";
  if (!std::filesystem::exists(fixture)) GTEST_SKIP() << fixture << " is missing";
  pftest::TempDir tmp;
  pftest::ScopedEnv env;
  env.unset("MESHCAST_SERVICE_API");
  env.set("NARVO_STEP_CACHE", tmp / "cache");
  // The test runner is not installed next to the service, so point at it.
  env.set("NARVO_MESHCAST_BIN", bin);
  // Ends any child an earlier test started, so that the next lookup launches the executable named
  // above.
  pf::stopEmbeddedService();
  const std::string step = pf::readFile(fixture).value();

  // Started from a thread that ends before the conversion.
  std::string base;
  std::thread([&] { base = pf::conversionServiceBase(); }).join();
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  // The fallback address used after a failed start would pass the prefix check, so it is ruled out
  // separately.
  ASSERT_NE(base, "http://127.0.0.1:0");

  auto r = pf::convertStep(step);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->cache_hit);
  EXPECT_GT(r->meshes, 0u);
  EXPECT_GT(r->glb_size_bytes, 1000u);
  EXPECT_EQ(pf::readFile(r->glb_path).value().substr(0, 4), "glTF");
  EXPECT_TRUE(r->materials.is_array());
  auto again = pf::convertStep(step);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->cache_hit);
  // The hit counts what the miss counted.
  EXPECT_EQ(again->meshes, r->meshes);
  EXPECT_EQ(again->nodes, r->nodes);

  auto meta = pf::fetchStepMeta(step);
  ASSERT_TRUE(meta.ok()) << meta.message();
  // An ok result without a value means the service has no /step-meta, which must not pass here.
  ASSERT_TRUE(meta->has_value());
  EXPECT_TRUE((*meta)->is_object());
  pf::stopEmbeddedService();
#endif
}

}  // namespace
