/*
 * Tests the built-in web assets by passing requests straight to handleRequest, without a network
 * connection. They check the page with its injected scripts, the content types and cache headers
 * of the other files, and the 404 answer for unknown viewer paths. The last test goes below the
 * request handler and checks that a compressed file is unpacked into one shared buffer even when
 * several threads ask for it first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "server/assets.h"
#include "test_support.h"

namespace pf::server {
namespace {

using test::headerOf;
using test::req;

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character after each match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

TEST(Assets, PageIsServedWithScriptsInjectedBeforeBodyEnd) {
  auto state = makeServerState({}, {}, 1);
  Response get = handleRequest(*state, req("GET", "/"));
  EXPECT_EQ(get.body, handleRequest(*state, req("GET", "/index.html")).body);
  // The page does not depend on the request method.
  EXPECT_EQ(get.body, handleRequest(*state, req("POST", "/")).body);
  EXPECT_EQ(headerOf(get, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(count(get.body, "<script src=\"earcut.min.js\"></script>"), 1u);
  EXPECT_EQ(count(get.body, "<script src=\"pinforge-overlay.js\" defer></script>"), 1u);
  // The overlay script must come directly before the closing body tag; the counts above would not
  // notice a wrong place.
  EXPECT_NE(get.body.find("<script src=\"pinforge-overlay.js\" defer></script>\n</body>"), std::string::npos);
  EXPECT_NE(get.body.find("<base href=\"./\""), std::string::npos);
}

TEST(Assets, EmbeddedFilesCarryTypesAndNoCacheHeaders) {
  auto state = makeServerState({}, {}, 1);
  struct Case {
    const char* path;
    const char* type;
  };
  // The .ico path is answered with the SVG type, the same as the .svg path.
  for (const Case& c : {Case{"/narvo.css", "text/css; charset=utf-8"}, Case{"/favicon.svg", "image/svg+xml"},
                        Case{"/favicon.ico", "image/svg+xml"},
                        Case{"/earcut.min.js", "application/javascript; charset=utf-8"},
                        Case{"/pinforge-overlay.js", "application/javascript; charset=utf-8"},
                        Case{"/viewer/narvo-3d-viewer-babylon9.esm.js", "application/javascript; charset=utf-8"},
                        Case{"/viewer/style.css", "text/css; charset=utf-8"}}) {
    Response r = handleRequest(*state, req("GET", c.path));
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_FALSE(r.body.empty()) << c.path;
    EXPECT_EQ(headerOf(r, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(headerOf(r, "Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0") << c.path;
    EXPECT_EQ(headerOf(r, "Pragma"), "no-cache") << c.path;
    EXPECT_EQ(headerOf(r, "Surrogate-Control"), "no-store") << c.path;
  }
  // The bare directory, an unknown name and a path that climbs out of the directory get the same
  // answer, although /index.html itself exists.
  for (const char* missing : {"/viewer/", "/viewer/nope.js", "/viewer/../index.html"}) {
    Response r = handleRequest(*state, req("GET", missing));
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, "{\"error\":\"not found\"}") << missing;
  }
}

TEST(Assets, ViewerFilesInflateOnceAndWholeUnderConcurrentFirstRequests) {
  // Pick the largest compressed file so inflating takes a moment.
  const AssetRecord* biggest = nullptr;
  for (size_t i = 0; i < kAssetCount; ++i)
    if (kAssetRecords[i].compressed && (!biggest || kAssetRecords[i].raw_size > biggest->raw_size))
      biggest = &kAssetRecords[i];
  ASSERT_NE(biggest, nullptr);
  // Drops seven characters, the length of "viewer/", to get the name that viewerBundleFile takes.
  std::string name = std::string(biggest->name).substr(7);
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it; each thread writes its own slot.
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = viewerBundleFile(name); });
  for (auto& th : threads) th.join();
  for (auto* s : seen) {
    // Equal pointers show one shared copy, and reading it after the threads have ended shows that
    // it does not belong to any of them.
    ASSERT_EQ(s, seen[0]);
    EXPECT_EQ(s->size(), biggest->raw_size);
  }
}

}  // namespace
}  // namespace pf::server
