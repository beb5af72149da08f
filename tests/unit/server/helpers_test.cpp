#include <gtest/gtest.h>

#include "test_support.h"

namespace pf::server {
namespace {

TEST(Helpers, ChipStem) {
  EXPECT_EQ(chipStem(std::string("ABC.step.step")), "ABC");
  EXPECT_EQ(chipStem(std::string("ABC.STP")), "ABC.STP");
  EXPECT_EQ(chipStem(std::string("ABC.stp.STEP.step")), "ABC");
  EXPECT_EQ(chipStem(std::string("ABC.step.stp.STEP")), "ABC.step");
  EXPECT_EQ(chipStem(std::nullopt), "");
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

}  // namespace
}  // namespace pf::server
