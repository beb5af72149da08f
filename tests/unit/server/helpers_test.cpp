#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "common/process.h"
#include "common/threads.h"
#include "footprint/chip_library.h"
#include "support/scratch.h"
#include "test_support.h"

namespace pf::server {
namespace {

// A child started by the server keeps nothing of ours open, above all not
// the listening socket, which would keep the port bound after `stop`.
TEST(Helpers, ChildrenInheritOnlyTheirStandardDescriptors) {
  int leaked = ::dup(2);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  auto run = runProcess({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(leaked);
  ASSERT_TRUE(run && run->success());
  EXPECT_EQ(run->out, "0\n1\n2\n");
}

// A service pinned to one core (taskset) must count one core, not the machine's:
// it decides from this whether a second process may run beside a job.
TEST(Helpers, UsableCoresFollowTheAffinityMask) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usableCores(), 1u);
  sched_setaffinity(0, sizeof all, &all);
}

TEST(Helpers, DeadlinesSaturateInsteadOfOverflowing) {
  const auto now = std::chrono::steady_clock::now();
  for (uint64_t huge : {UINT64_MAX, uint64_t{1'000'000'000'000}, uint64_t{10'000'000'000}})
    EXPECT_EQ(steadyDeadline(huge), std::chrono::steady_clock::time_point::max()) << huge;
  auto soon = steadyDeadline(5);
  EXPECT_GE(soon, now + std::chrono::seconds(5));
  EXPECT_LT(soon, now + std::chrono::seconds(60));
}

TEST(Helpers, StepFileStem) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC.step.step", "ABC"}, {"ABC.STP", "ABC"},       {"ABC.Step", "ABC"},   {"ABC.stp.STEP.step", "ABC"},
      {"ABC.step.stp.STEP", "ABC"}, {"ABC.stpx", "ABC.stpx"}, {"ABC", "ABC"}, {".STP", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stepFileStem(in), out) << in;
  EXPECT_EQ(stepFileStem(""), "");
}

TEST(Helpers, DecodeQueryValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"a+b%2Fc", "a b/c"}, {"100%", "100%"},   {"%zz", "%zz"},         {"%C3%A9", "é"},
      {"%4", "%4"},         {"%FF", "\xEF\xBF\xBD"}, {"%e2%82", "\xEF\xBF\xBD"}, {"x%2", "x%2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decodeQueryValue(in), out) << in;
}

TEST(Helpers, JsonAnswersAreCompactSortedAndUncached) {
  Response r = jsonResponse(201, Json::parse(R"({"b":1,"a":{"d":2,"c":3}})"));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(test::headerOf(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[1].first, "Cache-Control");
  EXPECT_EQ(r.headers[2].first, "Pragma");
  EXPECT_EQ(r.headers[3].first, "Surrogate-Control");
}

TEST(Helpers, ReadJsonBodyAllowsOnlyBlankTrailers) {
  EXPECT_TRUE(readJsonBody(test::req("POST", "/", "{\"a\":1} \r\n\t")));
  EXPECT_FALSE(readJsonBody(test::req("POST", "/", "{\"a\":1} x")));
  EXPECT_FALSE(readJsonBody(test::req("POST", "/", "")));
  EXPECT_EQ(*readJsonBody(test::req("POST", "/", "42")), Json(42));
}

TEST(Helpers, ReadFileReturnsWholeFilesAndSystemErrors) {
  pftest::TempDir dir;
  // Sizes around the read buffer's edges: empty, small, exactly the 64 KiB start of
  // size-less reads, and a model-sized file.
  for (size_t size : {size_t{0}, size_t{3}, size_t{65536}, size_t{1} << 20}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
    auto got = readFile(dir / "f.bin");
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, bytes) << size;
  }
  auto missing = readFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("No such file or directory (os error 2)"), std::string::npos);
  auto directory = readFile(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.message().find("os error 21"), std::string::npos);
  // A file that reports no size still arrives whole.
  auto proc = readFile("/proc/self/status");
  ASSERT_TRUE(proc);
  EXPECT_NE(proc->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace pf::server
