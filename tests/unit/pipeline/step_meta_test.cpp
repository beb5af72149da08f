/*
 * Tests fetching and caching of STEP metadata against an in-process FakeService. A fetch first
 * looks for a file named after the hash of the STEP bytes and otherwise posts the bytes to
 * /step-meta and stores the answer's text. Its result has two layers: an error, or success with an
 * optional value that is empty when the service answers 404. Request counts and the stored file
 * show where an answer came from.
 */
#include "pipeline/step_meta.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "fake_service.h"
#include "pipeline/step_cache.h"
#include "test_env.h"

namespace {

using pftest::FakeRequest;
using pftest::FakeService;

FakeService::Handler answering(int status, std::string reason, std::string body) {
  return [=](const FakeRequest&, int fd) { FakeService::send(fd, FakeService::answer(status, reason, {}, body)); };
}

class StepMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("NARVO_STEP_CACHE", cache());
    env.set("MESHCAST_SERVICE_API", "http://127.0.0.1:1");
  }
  std::string cache() const { return tmp / "cache"; }
  // Uses the same key as the converted model, with a suffix of its own, so both kinds of entry
  // share one directory.
  std::string metaFile(const std::string& step) const { return cache() + "/" + pf::contentKey(step) + ".step-meta.json"; }
  // The added slash makes these tests also cover trimming of the address.
  void use(const FakeService& service) { env.set("MESHCAST_SERVICE_API", service.base() + "/"); }

  pftest::TempDir tmp;
  pftest::ScopedEnv env;
};

TEST_F(StepMetaTest, AnswerIsCachedVerbatimAndServedWithoutTheService) {
  // The double space is deliberate: parsing and writing the JSON again would lose it, so the file
  // comparison proves the text is stored as received.
  const std::string text = R"({"unit": "mm",  "products": [{"name": "SOIC-8"}]})";
  FakeService service(answering(200, "OK", text));
  use(service);
  const std::string step = "ISO-10303-21; model";

  auto first = pf::fetchStepMeta(step);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(first->has_value());
  // The first star opens the result, the second the optional inside it.
  EXPECT_EQ(**first, pf::Json::parse(text));
  EXPECT_EQ(pf::readFile(metaFile(step)).value(), text);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/step-meta");
  EXPECT_EQ(service.requests()[0].header("Content-Type"), "application/step");
  EXPECT_EQ(service.requests()[0].body, step);

  service.stop();
  auto second = pf::fetchStepMeta(step);
  ASSERT_TRUE(second.ok()) << second.message();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, **first);
}

TEST_F(StepMetaTest, CachedEntryWithoutARequiredMemberIsFetchedAgain) {
  const std::string fresh = R"({"detection": {"contact_count": 8}})";
  FakeService service(answering(200, "OK", fresh));
  use(service);
  const std::string step = "ISO-10303-21; older entry";
  // The entry is planted before any fetch has had a chance to create the directory.
  ASSERT_TRUE(pf::makeDirs(cache()));
  ASSERT_TRUE(pf::writeFileAtomic(metaFile(step), R"({"products": []})"));

  // Without a required member, any entry that parses is good enough, so no request is made.
  auto plain = pf::fetchStepMeta(step);
  ASSERT_TRUE(plain.ok() && plain->has_value());
  EXPECT_FALSE((**plain).contains("detection"));
  EXPECT_TRUE(service.requests().empty());

  // The same entry is now too old for the caller, and the fetched answer takes its place in the
  // file.
  auto withDetection = pf::fetchStepMeta(step, "detection");
  ASSERT_TRUE(withDetection.ok()) << withDetection.message();
  EXPECT_EQ((**withDetection)["detection"]["contact_count"], 8);
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(pf::readFile(metaFile(step)).value(), fresh);
}

TEST_F(StepMetaTest, ServiceAnswersOtherThanMetadata) {
  struct Case {
    std::string name;
    FakeService::Handler handler;
    std::optional<std::string> error;  // "{url}" stands for the request URL; nullopt: not deployed
  };
  // A 404 is a normal outcome without a value. Other failures are errors, and the service's own
  // text is passed on where there is any.
  const std::vector<Case> cases = {
      {"404 means not deployed", answering(404, "Not Found", "nope"), std::nullopt},
      {"500", answering(500, "Internal Server Error", "STEP translation crashed: signal 11"),
       "POST {url}: HTTP status server error (500 Internal Server Error) for url ({url}): STEP translation crashed: "
       "signal 11"},
      {"202 with a body", answering(202, "Accepted", "later"), "service-meshcast /step-meta non-200: later"},
      {"hang-up", [](const FakeRequest&, int) {}, "POST {url}: error sending request for url ({url}): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(c.handler);
    use(service);
    const std::string step = "step for " + c.name;
    auto r = pf::fetchStepMeta(step);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_FALSE(r->has_value());
    } else {
      std::string expected = *c.error;
      const std::string url = service.base() + "/step-meta";
      for (size_t at; (at = expected.find("{url}")) != std::string::npos;) expected.replace(at, 5, url);
      ASSERT_FALSE(r.ok());
      // Compares the beginning only, because the hang-up message ends in a cause that is not fixed
      // here.
      EXPECT_EQ(r.message().substr(0, expected.size()), expected) << r.message();
    }
    // The 404 is not stored either, so a service that gains the endpoint later will be asked
    // again.
    EXPECT_FALSE(std::filesystem::exists(metaFile(step)));
  }
}

TEST_F(StepMetaTest, UnparsableAnswerIsKeptButAskedForAgain) {
  FakeService service(answering(200, "OK", "not json"));
  use(service);
  const std::string step = "model";
  // The first round leaves an unreadable entry. The second must treat it as a miss and reach the
  // service, not fail on the file.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto r = pf::fetchStepMeta(step);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message().rfind("parse: ", 0), 0u) << r.message();
    EXPECT_EQ(pf::readFile(metaFile(step)).value(), "not json");
    EXPECT_EQ(service.requests().size(), static_cast<size_t>(attempt));
  }
}

}  // namespace
