#include <gtest/gtest.h>

#include <set>
#include <string>

#include "meshcast/jobs.h"

namespace pf::meshcast {
namespace {

// Every job is named once and posted to at one path of its own; the service's
// body cap is the table's.
TEST(JobTable, EachJobHasOneNameOnePathAndItsCap) {
  std::set<std::string> names, paths;
  for (const JobSpec& j : jobTable()) {
    EXPECT_TRUE(names.insert(std::string(j.name)).second) << j.name;
    EXPECT_NE(j.run, nullptr) << j.name;
    EXPECT_EQ(jobNamed(j.name), &j);
    if (j.path.empty()) continue;
    EXPECT_TRUE(paths.insert(std::string(j.path)).second) << j.path;
    EXPECT_EQ(jobAtPath(j.path), &j);
    EXPECT_EQ(requestBodyCap(j.path), j.body_cap) << j.path;
  }
  EXPECT_EQ(jobAtPath(""), nullptr);
  EXPECT_EQ(jobAtPath("/health"), nullptr);
  EXPECT_EQ(requestBodyCap("/health"), 64u * 1024);
}

}  // namespace
}  // namespace pf::meshcast
