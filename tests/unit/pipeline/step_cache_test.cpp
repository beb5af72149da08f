/*
 * Tests the STEP conversion cache against an in-process FakeService. A conversion hashes the STEP
 * bytes to a key and looks for a whole GLB under it; a miss posts the bytes to /convert and stores
 * the GLB and its materials, while a hit needs no service. The fixture gives each test its own
 * cache directory and an address where nothing listens, so a test has to call use() before it
 * expects an answer. Stopping the service or counting its requests is how the tests tell a hit
 * from a miss.
 */
#include "pipeline/step_cache.h"
#include "pipeline/step_meta.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/detection_revision.h"
#include "common/files.h"
#include "fake_service.h"
#include "test_env.h"

namespace {

using namespace std::string_literals;

using pftest::FakeRequest;
using pftest::FakeService;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A whole binary glTF of exactly `size` bytes (at least 88): a JSON chunk
// naming two meshes and one node, then a binary chunk with NULs, several
// network chunks long.
std::string sampleGlb(size_t size = 100000,
                      const std::string& json = R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{},{}]},{"primitives":[{}]}],"nodes":[{}]})") {
  // Encodes a number as four little-endian bytes, as GLB requires: 300 becomes 2C 01 00 00.
  auto le = [](uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
  };
  // What remains after the 12-byte file header and two 8-byte chunk headers. With a size of 1000
  // and 100 bytes of JSON that is 872. The size must be at least 28 plus the JSON length, or the
  // unsigned subtraction wraps round.
  const uint32_t binLen = static_cast<uint32_t>(size - 12 - 8 - json.size() - 8);
  // The explicit length 4 keeps the NUL that is the fourth byte of the chunk type.
  std::string out = "glTF" + le(2) + le(static_cast<uint32_t>(size)) + le(static_cast<uint32_t>(json.size())) + "JSON" +
                    json + le(binLen) + std::string("BIN\0", 4);
  // The fixed seed makes equal arguments give equal bytes, so a test can call this again to get
  // the same file. The 32-bit wrap-round is part of the generator, and the top byte is used
  // because the low bits of such a generator repeat quickly.
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>(x >> 24));
  }
  return out;
}

FakeService::Handler answering(int status, std::string reason, Headers headers, std::string body) {
  // Captures copies, so the handler can outlive the arguments it was made from.
  return [=](const FakeRequest&, int fd) { FakeService::send(fd, FakeService::answer(status, reason, headers, body)); };
}

class ConvertStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named but not created. Tests that plant entries create it first; the others
    // leave that to the code under test.
    env.set("NARVO_STEP_CACHE", cache());
    // Nothing listens on port 1: a test that forgets its service fails loudly.
    env.set("MESHCAST_SERVICE_API", "http://127.0.0.1:1");
  }
  std::string cache() const { return tmp / "cache"; }
  void use(const FakeService& service, const std::string& suffix = "") {
    // The address is looked up again for each conversion, so a test may switch services half-way.
    env.set("MESHCAST_SERVICE_API", service.base() + suffix);
  }

  pftest::TempDir tmp;
  pftest::ScopedEnv env;
};

TEST(ContentKey, IsLowerCaseSha256Hex) {
  EXPECT_EQ(pf::contentKey(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(pf::contentKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ParseCountHeader, AcceptsOnlyPlainUnsigned32BitNumbers) {
  // A number is an optional single '+' and then digits, leading zeros allowed, up to 4294967295.
  // Anything else gives 0, including a larger number, a sign alone and surrounding spaces.
  const std::vector<std::pair<std::optional<std::string>, uint32_t>> cases = {
      {std::nullopt, 0}, {"", 0},          {"+", 0},          {"-1", 0},           {"-0", 0},
      {"abc", 0},        {"12a", 0},       {" 12", 0},        {"1.5", 0},          {"++1", 0},
      {"0", 0},          {"42", 42},       {"+7", 7},         {"007", 7},          {"4294967295", 4294967295u},
      {"4294967296", 0}, {"99999999999999999999999", 0}};
  for (const auto& [text, expected] : cases) {
    // Absent and empty text both give 0, so the trace has to tell them apart.
    SCOPED_TRACE(text.value_or("<absent>"));
    EXPECT_EQ(pf::parseCountHeader(text), expected);
  }
}

// Our service puts the step metadata into the GLB's extras; it becomes the
// cache's step-meta entry, so /step-meta is never asked for it.
TEST_F(ConvertStepTest, StepMetadataInTheGlbBecomesTheStepMetaEntry) {
  // The revision must be the current one, or the later fetch would reject the entry and ask the
  // service.
  const std::string det =
      R"({"detection":{"contact_count":8,"revision":)" + std::to_string(pf::kDetectionRevision) + "}}";
  const std::string json =
      R"({"asset":{"version":"2.0"},"extras":{"narvo_step_meta":)" + det + R"(},"meshes":[{}],"nodes":[{}]})";
  FakeService service(answering(200, "OK", {}, sampleGlb(400, json)));
  use(service);
  const std::string step = "ISO-10303-21; with metadata";
  auto r = pf::convertStep(step);
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string key = pf::contentKey(step);
  EXPECT_EQ(pf::readFile(cache() + "/" + key + ".step-meta.json").value(), det);
  // From here an answer can come from the cache alone. The one request counted at the end is the
  // conversion.
  service.stop();
  auto meta = pf::fetchStepMeta(step, "detection");
  ASSERT_TRUE(meta.ok()) << meta.message();
  EXPECT_EQ((**meta)["detection"]["contact_count"], 8);
  EXPECT_EQ(service.requests().size(), 1u);
}

// Rules change between releases while the cache keys entries by the STEP alone:
// a detection another revision wrote is asked for again.
TEST_F(ConvertStepTest, ADetectionOfAnotherRevisionIsAskedForAgain) {
  // The contact count tells the two apart: 8 comes from the service, 3 from the planted entry.
  const std::string fresh =
      R"({"detection":{"contact_count":8,"revision":)" + std::to_string(pf::kDetectionRevision) + "}}";
  FakeService service(answering(200, "OK", {}, fresh));
  use(service);
  const std::string step = "ISO-10303-21; cached by older rules";
  const std::string file = cache() + "/" + pf::contentKey(step) + ".step-meta.json";
  std::filesystem::create_directories(cache());
  // Stands for an older entry as long as the current revision is not 1.
  ASSERT_TRUE(pf::writeFileAtomic(file, R"({"detection":{"contact_count":3,"revision":1}})"));
  // Naming the member is what makes the fetch insist on a usable detection.
  auto meta = pf::fetchStepMeta(step, "detection");
  ASSERT_TRUE(meta.ok()) << meta.message();
  EXPECT_EQ((**meta)["detection"]["contact_count"], 8);
  EXPECT_EQ(service.requests().size(), 1u);
  // The new answer replaces the old one under the same key, so the next fetch can be served from
  // the file.
  EXPECT_EQ(pf::readFile(file).value(), fresh);
}

TEST_F(ConvertStepTest, MissStoresTheAnswerAndTheRepeatIsAHitWithoutTheService) {
  const std::string glb = sampleGlb();
  // Odd spacing on purpose: the materials file keeps the header's text as sent.
  const std::string materials = R"([ {"name": "body", "baseColor": [0.1, 0.2, 0.3]} ])";
  // The header counts differ on purpose from the GLB, which has 3 primitives and 1 node. That
  // shows which source a result was read from: 12 and 3 on the miss, 3 and 1 on the hit.
  FakeService service(answering(200, "OK",
                                {{"X-Meshes", "12"}, {"X-Nodes", "3"}, {"X-Duration-Ms", "456"},
                                 {"X-Materials-Json", materials}},
                                glb));
  use(service);
  // The s suffix makes a std::string of the full length; as a plain C string the text would end at
  // the NUL and the bytes after it would go untested.
  const std::string step = "ISO-10303-21;\nHEADER;\n...\0binary-safe"s;

  auto first = pf::convertStep(step);
  ASSERT_TRUE(first.ok()) << first.message();
  const std::string key = pf::contentKey(step);
  EXPECT_FALSE(first->cache_hit);
  EXPECT_EQ(first->glb_path, cache() + "/" + key + ".glb");
  EXPECT_EQ(first->glb_size_bytes, glb.size());
  EXPECT_EQ(first->meshes, 12u);
  EXPECT_EQ(first->nodes, 3u);
  EXPECT_EQ(first->duration_ms, 456u);
  EXPECT_EQ(first->materials, pf::Json::parse(materials));
  EXPECT_EQ(pf::readFile(first->glb_path).value(), glb);
  EXPECT_EQ(pf::readFile(cache() + "/" + key + ".materials.json").value(), materials);
  // Two files and no more: the temporary files are gone, and this GLB carries no metadata that
  // would make a step-meta entry.
  EXPECT_EQ(pftest::fileNames(cache()), (std::vector<std::string>{key + ".glb", key + ".materials.json"}));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/convert");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/step");
  EXPECT_EQ(requests[0].body, step);

  service.stop();
  auto second = pf::convertStep(step);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_TRUE(second->cache_hit);
  EXPECT_EQ(second->glb_path, first->glb_path);
  EXPECT_EQ(second->glb_size_bytes, glb.size());
  // A hit reads its counts from the GLB itself, one mesh per primitive as the service counts.
  EXPECT_EQ(second->meshes, 3u);
  EXPECT_EQ(second->nodes, 1u);
  // The duration is not kept in the cache, so a hit reports 0.
  EXPECT_EQ(second->duration_ms, 0u);
  EXPECT_EQ(second->materials, first->materials);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ConvertStepTest, OneChangedByteIsANewEntry) {
  FakeService service(answering(200, "OK", {}, sampleGlb(1000)));
  use(service);
  std::string a = "STEP bytes of model A";
  std::string b = a;
  // Flips the lowest bit of the last byte, turning 'A' into '@' and leaving the length as it was.
  b.back() ^= 1;
  auto first = pf::convertStep(a);
  auto second = pf::convertStep(b);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(second->cache_hit);
  EXPECT_NE(first->glb_path, second->glb_path);
  EXPECT_EQ(service.requests().size(), 2u);
  // Two entries, each with a GLB and a materials file.
  EXPECT_EQ(pftest::fileNames(cache()).size(), 4u);
}

TEST_F(ConvertStepTest, EmptyStepIsConvertedLikeAnyOther) {
  FakeService service(answering(200, "OK", {}, sampleGlb(200)));
  use(service);
  auto r = pf::convertStep("");
  ASSERT_TRUE(r.ok()) << r.message();
  // The name is the SHA-256 of no bytes at all; empty input gets no special treatment.
  EXPECT_EQ(r->glb_path, cache() + "/e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.glb");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, "");
}

TEST_F(ConvertStepTest, TrailingSlashesOfTheBaseAreDropped) {
  FakeService service(answering(200, "OK", {}, sampleGlb(200)));
  const std::vector<std::string> suffixes = {"", "/", "///"};
  for (size_t i = 0; i < suffixes.size(); ++i) {
    SCOPED_TRACE("suffix '" + suffixes[i] + "'");
    use(service, suffixes[i]);
    // Each round needs different bytes, as a repeated step would be a cache hit and send no
    // request.
    ASSERT_TRUE(pf::convertStep("step " + std::to_string(i)).ok());
    EXPECT_EQ(service.requests().back().target, "/convert");
  }
}

TEST_F(ConvertStepTest, MissingCacheDirIsCreatedWithItsParents) {
  FakeService service(answering(200, "OK", {}, sampleGlb(200)));
  use(service);
  const std::string deep = tmp / "a/b/c";
  env.set("NARVO_STEP_CACHE", deep);
  auto r = pf::convertStep("x");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(std::filesystem::is_regular_file(r->glb_path));
  EXPECT_EQ(std::filesystem::path(r->glb_path).parent_path(), deep);
}

TEST_F(ConvertStepTest, CacheDirThatCannotBeCreatedIsAnError) {
  FakeService service(answering(200, "OK", {}, sampleGlb(200)));
  use(service);
  // A regular file where a parent directory is needed makes the creation fail with "Not a
  // directory", for privileged users too.
  ASSERT_TRUE(pf::writeFileAtomic(tmp / "plain-file", "x").ok());
  const std::string blocked = tmp / "plain-file/cache";
  env.set("NARVO_STEP_CACHE", blocked);
  auto r = pf::convertStep("x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "create cache dir " + blocked + ": Not a directory (os error 20)");
  // The cache directory is prepared before the service is asked, so no conversion is spent on a
  // result that could not be stored.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ConvertStepTest, OddAnswerHeadersGiveZerosAndEmptyMaterials) {
  struct Case {
    std::string name;
    Headers headers;
    uint32_t meshes;
    pf::Json materials;
    std::string materialsFile;
  };
  // Bad counts become 0 without failing the conversion. An absent materials header is stored as
  // "[]", but one that is not JSON is stored as it was sent while the result holds an empty array.
  const std::vector<Case> cases = {
      {"no materials header", {{"X-Meshes", "5"}}, 5, pf::Json::array(), "[]"},
      {"meshes not a number", {{"X-Meshes", "abc"}}, 0, pf::Json::array(), "[]"},
      {"meshes negative", {{"X-Meshes", "-1"}}, 0, pf::Json::array(), "[]"},
      {"materials not JSON", {{"X-Materials-Json", "[{oops"}}, 0, pf::Json::array(), "[{oops"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FakeService service(answering(200, "OK", c.headers, sampleGlb(200)));
    use(service);
    const std::string step = "step for " + c.name;
    auto r = pf::convertStep(step);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->meshes, c.meshes);
    // No case sends X-Nodes, and the GLB does have a node: a miss takes its counts from the
    // headers and does not fall back to the file.
    EXPECT_EQ(r->nodes, 0u);
    EXPECT_EQ(r->materials, c.materials);
    EXPECT_EQ(pf::readFile(cache() + "/" + pf::contentKey(step) + ".materials.json").value(), c.materialsFile);
  }
}

TEST_F(ConvertStepTest, FailedExchangesLeaveNoEntry) {
  struct Case {
    std::string name;
    FakeService::Handler handler;
    std::string expected;  // exact text; "{url}" stands for the request URL
    bool prefixOnly;
  };
  // One handler below captures this by reference, so it has to outlive the cases.
  const std::string body = sampleGlb(50000);
  // Status 400 and above is reported with its status line, the URL and any reason, without the
  // reason's final newline. Other statuses than 200 get a message of their own, and a 200 must
  // still hold a valid GLB. The prefix cases end in text from the network layer, which is not
  // compared.
  const std::vector<Case> cases = {
      {"201 with a body", answering(201, "Created", {}, "made something else"),
       "service-meshcast returned HTTP non-200: made something else", false},
      {"204", answering(204, "No Content", {}, ""), "service-meshcast returned HTTP non-200: ", false},
      // The service's own reason is passed on.
      {"503", answering(503, "Service Unavailable", {}, "busy"),
       "POST {url}: HTTP status server error (503 Service Unavailable) for url ({url}): busy", false},
      {"500 with a reason", answering(500, "Internal Server Error", {}, "STEP translation crashed: signal 11\n"),
       "POST {url}: HTTP status server error (500 Internal Server Error) for url ({url}): STEP translation crashed: "
       "signal 11",
       false},
      {"empty 200", answering(200, "OK", {}, ""), "service-meshcast returned no valid GLB (0 bytes)", false},
      {"200 that is no GLB", answering(200, "OK", {}, "<html>proxy error</html>"),
       "service-meshcast returned no valid GLB (24 bytes)", false},
      {"404", answering(404, "Not Found", {}, ""),
       "POST {url}: HTTP status client error (404 Not Found) for url ({url})", false},
      {"hang-up before answering", [](const FakeRequest&, int) {}, "POST {url}: ", true},
      {"status line is not HTTP", [](const FakeRequest&, int fd) { FakeService::send(fd, "HELLO THERE\r\n\r\n"); },
       "POST {url}: ", true},
      {"hang-up inside the GLB",
       [&](const FakeRequest&, int fd) {
         std::string whole = FakeService::answer(200, "OK", {{"X-Meshes", "1"}}, body);
         // Sends the headers and the first 25000 of 50000 body bytes, then hangs up, so the
         // failure comes while the temporary file is being written.
         FakeService::send(fd, std::string_view(whole).substr(0, whole.size() - body.size() / 2));
       },
       "write GLB: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(c.handler);
    use(service);
    const std::string url = service.base() + "/convert";
    std::string expected = c.expected;
    // Fills in the address, known only once the service has its port. The 5 is the length of
    // "{url}", and the loop ends because the address does not contain that text.
    for (size_t at; (at = expected.find("{url}")) != std::string::npos;) expected.replace(at, 5, url);

    auto r = pf::convertStep("step for " + c.name);
    ASSERT_FALSE(r.ok());
    // rfind from position 0 can match at the start alone, so this tests for a prefix.
    if (c.prefixOnly) EXPECT_EQ(r.message().rfind(expected, 0), 0u) << r.message();
    else EXPECT_EQ(r.message(), expected);
    // A failed exchange is not retried.
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(pftest::fileNames(cache()).empty());  // no entry, no temporary file
  }
}

TEST_F(ConvertStepTest, HitToleratesAMissingOrInvalidMaterialsFile) {
  // No service is configured: both conversions must be hits.
  std::filesystem::create_directories(cache());
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"invalid JSON", "{not json"}, {"missing", std::nullopt}};
  for (const auto& [name, materials] : cases) {
    SCOPED_TRACE(name);
    const std::string step = "cached " + name;
    const std::string key = pf::contentKey(step);
    // The GLB alone makes the entry a hit; the materials file is optional.
    ASSERT_TRUE(pf::writeFileAtomic(cache() + "/" + key + ".glb", sampleGlb(200)).ok());
    const std::string materialsPath = cache() + "/" + key + ".materials.json";
    if (materials) {
      ASSERT_TRUE(pf::writeFileAtomic(materialsPath, *materials).ok());
    }

    auto r = pf::convertStep(step);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r->cache_hit);
    EXPECT_EQ(r->glb_size_bytes, 200u);
    EXPECT_EQ(r->materials, pf::Json::array());
    // A hit does not repair the cache: the invalid file keeps its text and an absent one is not
    // created.
    if (materials) EXPECT_EQ(pf::readFile(materialsPath).value(), *materials);
    else EXPECT_FALSE(std::filesystem::exists(materialsPath));
  }
}

// An entry that is not a whole GLB is a miss, converted again and replaced.
TEST_F(ConvertStepTest, BadEntriesAreMissesAndGetReplaced) {
  const std::string glb = sampleGlb(300);
  FakeService service(answering(200, "OK", {{"X-Materials-Json", "[]"}}, glb));
  use(service);
  std::filesystem::create_directories(cache());
  // "Cut short" keeps a header that promises 300 bytes but has 150, so checking the first four
  // bytes would not be enough. "Wrong version" replaces bytes 4 to 7 with version 1 and leaves the
  // rest intact.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"foreign", "<html>not a model</html>"},
      {"cut short", sampleGlb(300).substr(0, 150)},
      {"wrong version", "glTF" + std::string("\x01\0\0\0", 4) + sampleGlb(300).substr(8)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string step = "step with a " + name + " entry";
    const std::string path = cache() + "/" + pf::contentKey(step) + ".glb";
    ASSERT_TRUE(pf::writeFileAtomic(path, bytes).ok());
    auto r = pf::convertStep(step);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(r->cache_hit);
    EXPECT_EQ(pf::readFile(path).value(), glb);
    EXPECT_TRUE(std::filesystem::exists(cache() + "/" + pf::contentKey(step) + ".materials.json"));
  }
  // One request per case shows that none of the bad entries was served.
  EXPECT_EQ(service.requests().size(), cases.size());
}

TEST_F(ConvertStepTest, OpeningTheCacheRemovesOldTemporaryFiles) {
  std::filesystem::create_directories(cache());
  const std::string old = cache() + "/abc.glb.tmp-1-0", fresh = cache() + "/abc.glb.tmp-2-0";
  ASSERT_TRUE(pf::writeFileAtomic(old, "partial").ok());
  ASSERT_TRUE(pf::writeFileAtomic(fresh, "partial").ok());
  // Age is judged by the modification time, so moving it back two hours makes the file count as
  // abandoned without any waiting.
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(pf::openStepCache().ok());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(fresh));  // may belong to a conversion still running
}

TEST_F(ConvertStepTest, OverlappingConversionsOfTheSameBytesKeepTheEntryWhole) {
  // Both downloads are held half-way until each has begun writing, so they
  // overlap in the worst way: one finishes and renames while the other writes.
  const std::string glb = sampleGlb(200000);
  const std::string whole = FakeService::answer(200, "OK", {{"X-Meshes", "2"}, {"X-Materials-Json", "[]"}}, glb);
  // The headers and the first 100000 bytes of the GLB.
  const size_t half = whole.size() - glb.size() / 2;
  // Both requests must be in progress before either goes on. If one conversion waited for the
  // other to finish, this barrier would block for good.
  std::barrier bothHalfway(2);
  // Atomic because the two handlers run at the same time.
  std::atomic<int> order{0};
  FakeService service([&](const FakeRequest&, int fd) {
    FakeService::send(fd, std::string_view(whole).substr(0, half));
    bothHalfway.arrive_and_wait();
    // The first handler to get here waits 100 ms and the second 300 ms, so one conversion finishes
    // while the other is still receiving.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 200 * order++));
    FakeService::send(fd, std::string_view(whole).substr(half));
  });
  use(service);
  const std::string step = "shared model";
  // Starting as failures means a thread that stored nothing would be noticed below.
  pf::Result<pf::ConversionResult> a = pf::fail("not run"), b = pf::fail("not run");
  std::thread ta([&] { a = pf::convertStep(step); });
  std::thread tb([&] { b = pf::convertStep(step); });
  ta.join();
  tb.join();

  ASSERT_TRUE(a.ok()) << a.message();
  ASSERT_TRUE(b.ok()) << b.message();
  // Neither call was served by the other's entry, so both really wrote to the same key.
  EXPECT_EQ(service.requests().size(), 2u);
  // Both results name the same file, and it must hold one complete GLB, not a mix of two writers.
  EXPECT_EQ(pf::readFile(a->glb_path).value(), glb);
  const std::string key = pf::contentKey(step);
  EXPECT_EQ(pftest::fileNames(cache()), (std::vector<std::string>{key + ".glb", key + ".materials.json"}));
}

}  // namespace
