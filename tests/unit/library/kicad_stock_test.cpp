// Stock footprints: the URLs formed from the query, name confinement, every
// service outcome (against a scripted fake), and the real library service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "footprint/kicad_stock.h"
#include "library_test_support.h"
#include "server/router.h"

using pf::Json;
using libtest::ScopedEnv;
using pf::StockQuery;

namespace {

// Answers scripted statuses by path and records every path it was asked for.
class FakeLibrary {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  explicit FakeLibrary(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    // The ".*" pattern takes any GET path, so one handler plays the whole service. It runs on the
    // server's own threads while the test thread may be reading, which is why the record is
    // guarded by the mutex.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The path is recorded before the lookup, so requests that end in 404 are counted as well as
      // scripted ones.
      seen_.push_back(req.path);
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "text/plain");
    });
    // The port is bound here rather than in the thread, so base() already holds a usable address
    // when the constructor returns. The system picks the port, which keeps parallel test runs from
    // colliding.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The join has to wait for listen_after_bind to return, because the handler uses members of this
  // object and destroying a joinable std::thread would terminate the process.
  ~FakeLibrary() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so the caller can iterate over it while the server thread
  // goes on appending.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::map<std::string, Answer> answers_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  int port_ = 0;
  std::thread thread_;
};

StockQuery named(std::string name) { return StockQuery{std::move(name), std::nullopt, std::nullopt}; }

// Builds new server state for each call and hands the request straight to the router, so no socket
// is opened on our side and nothing carries over between calls except the environment. A wrong
// status is a non-fatal failure that prints the body; a body that does not parse comes back as
// null JSON.
Json get(const std::string& target, int expectStatus = 200) {
  auto state = pf::server::makeServerState({}, {}, 8871);
  pf::server::Request request{"GET", target, {}, ""};
  auto response = pf::server::handleRequest(*state, request);
  EXPECT_EQ(response.status, expectStatus) << target << ": " << response.body;
  return pf::parseJson(response.body).value_or(Json());
}

// Exactly one pad, which is what the pad_count of 1 in ServiceOutcomes counts.
const char* kFootprint = "(footprint \"Fp\" (pad \"1\" smd rect (at 0 0) (size 1 1) (layers \"F.Cu\")))";

}  // namespace

TEST(KicadStock, UrlsFromNamesAndCandidates) {
  const std::string b = "http://svc";
  // The vectors are compared whole, so order matters: for each name the ".pretty" directory comes
  // before the bare one. In the second case the name and three candidates make four names, but
  // just A/x and B/y are distinct, so four URLs are expected instead of eight. A name without a
  // slash, or with nothing on one side of it, adds no URL.
  const struct {
    StockQuery query;
    std::vector<std::string> urls;
  } cases[] = {
      {named("Package_SO/SOIC-8"),
       {b + "/footprints/Package_SO.pretty/SOIC-8.kicad_mod", b + "/footprints/Package_SO/SOIC-8.kicad_mod"}},
      {StockQuery{"A/x", std::vector<std::string>{"A/x", "B/y", "A/x"}, std::nullopt},
       {b + "/footprints/A.pretty/x.kicad_mod", b + "/footprints/A/x.kicad_mod", b + "/footprints/B.pretty/y.kicad_mod",
        b + "/footprints/B/y.kicad_mod"}},
      {named("SOIC-8"), {}},
      {named("Lib/"), {}},
      {StockQuery{std::nullopt, std::vector<std::string>{"", "/fp", "ok/fp"}, std::nullopt},
       {b + "/footprints/ok.pretty/fp.kicad_mod", b + "/footprints/ok/fp.kicad_mod"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::stockFootprintUrls(c.query, b), c.urls);
}

// Names that would leave the library tree form no URL, and the service is
// not even located for them.
TEST(KicadStock, UnsafeNamesAreRefusedBeforeAnyRequest) {
  // The list mixes plain "..", an absolute path, percent-encoded dots and slashes, and backslash
  // separators. The encoded and backslash forms must be refused as they stand, since a server
  // further on might decode or normalise them.
  for (const char* name : {"Package_SO/../../../etc/passwd", "../Package_SO/SOIC-8", "/etc/passwd",
                           "Lib/..", "Lib/%2e%2e/x", "Lib/..%2Fx", "Lib\\..\\x/fp", "Lib/sub\\..\\..\\x"}) {
    EXPECT_TRUE(pf::isUnsafeLibraryName(name)) << name;
    int asked = 0;
    // The service address is passed as a callback, so finding the service can be put off until a
    // URL is needed. Counting the calls shows that a refused name never gets that far; tried_count
    // shows the same from the reply's side.
    Json reply = pf::toJson(pf::fetchStockFootprint(named(name), [&asked] {
      ++asked;
      return std::string("http://127.0.0.1:1");
    }));
    EXPECT_EQ(asked, 0) << name;
    EXPECT_EQ(reply["error_kicad_mod"]["tried_count"], 0) << name;
    EXPECT_FALSE(reply.contains("parsed"));
    // The refusal text is checked just for names with something before the first slash. In this
    // list that leaves out "/etc/passwd", whose slash is at index 0; it still has to pass the
    // checks above.
    const auto slash = std::string(name).find('/');
    if (slash != 0 && slash != std::string::npos) {
      EXPECT_EQ(reply["error_kicad_mod"]["error"], std::string("refused footprint name outside the library: ") + name);
    }
  }
  // Dots, plus signs and hyphens are ordinary in footprint names, and a library may be written
  // with its ".pretty" ending, so the check must not reject a dot as such.
  for (const char* name : {"Package_SO/SOIC-8_3.9x4.9mm_P1.27mm", "Lib.pretty/a.b_c-d+e"})
    EXPECT_FALSE(pf::isUnsafeLibraryName(name)) << name;

  // A refused 3D model name is echoed but never turned into a URL.
  Json reply = pf::toJson(pf::fetchStockFootprint(StockQuery{"SOIC-8", std::nullopt, "../../secret"},
                                       [] { return std::string("http://svc"); }));
  EXPECT_EQ(reply["kicad_3d_name"], "../../secret");
  EXPECT_FALSE(reply.contains("kicad_3d_url"));
}

TEST(KicadStock, NameWithoutLibraryTriesNothing) {
  Json reply = pf::toJson(pf::fetchStockFootprint(named("SOIC-8"), [] { return std::string("http://svc"); }));
  // Comparing the whole object also proves what is absent: with no library part there is no model
  // URL, and the model name is an empty string rather than a missing key. The error text is empty
  // too, because no attempt was made that could have failed.
  EXPECT_EQ(reply, (Json{{"footprint_name", "SOIC-8"},
                         {"kicad_3d_name", ""},
                         {"error_kicad_mod", {{"error", ""}, {"tried_count", 0}, {"tried", Json::array()}}}}));
}

TEST(KicadStock, ServiceOutcomes) {
  // Paths left out of this table answer 404. "Ok" is therefore found at its second form, "Odd"
  // fails in a different way at each form, and "Junk" succeeds at the first form with an empty
  // body.
  FakeLibrary fake({{"/footprints/Ok/Fp.kicad_mod", {200, kFootprint}},
                    {"/footprints/Odd.pretty/Fp.kicad_mod", {204, ""}},
                    {"/footprints/Odd/Fp.kicad_mod", {500, "boom"}},
                    {"/footprints/Junk.pretty/Fp.kicad_mod", {200, ""}}});
  const std::string b = fake.base();
  auto base = [&b] { return b; };

  // Both forms missing: two tried entries, the error names the second URL.
  Json reply = pf::toJson(pf::fetchStockFootprint(named("Gone/Fp"), base));
  const std::string first = b + "/footprints/Gone.pretty/Fp.kicad_mod", second = b + "/footprints/Gone/Fp.kicad_mod";
  // The summary error comes from the last attempt and holds its URL twice, in front and after
  // "on", while the entries in "tried" hold it once in their message. Changing either format
  // breaks this comparison.
  EXPECT_EQ(reply["error_kicad_mod"],
            (Json{{"error", second + ": status code 404 on " + second},
                  {"tried_count", 2},
                  {"tried",
                   {{{"url", first}, {"error", first + ": status code 404"}},
                    {{"url", second}, {"error", second + ": status code 404"}}}}}));
  EXPECT_FALSE(reply.contains("kicad_3d_url"));

  // The second form answers; the model name and URL follow from it.
  reply = pf::toJson(pf::fetchStockFootprint(named("Ok/Fp"), base));
  EXPECT_FALSE(reply.contains("error_kicad_mod"));
  EXPECT_EQ(reply["kicad_mod_url"], b + "/footprints/Ok/Fp.kicad_mod");
  EXPECT_EQ(reply["kicad_mod_text"], kFootprint);
  EXPECT_EQ(reply["matched_footprint_name"], "Ok/Fp");
  EXPECT_EQ(reply["parsed"]["pad_count"], 1);
  EXPECT_EQ(reply["footprint_name"], "Ok/Fp");
  // With no model name in the query it is built from the footprint that matched: Ok/Fp gives the
  // directory Ok.3dshapes and the file Fp.step.
  EXPECT_EQ(reply["kicad_3d_name"], "Ok.3dshapes/Fp.step");
  EXPECT_EQ(reply["kicad_3d_url"], b + "/models/Ok.3dshapes/Fp.step");

  // A status that is neither 200 nor an error is recorded with its number.
  reply = pf::toJson(pf::fetchStockFootprint(named("Odd/Fp"), base));
  // The 204 entry carries "status" in place of "error", and the search still goes on to the second
  // form. The summary then reports the 500, since that was the last attempt.
  EXPECT_EQ(reply["error_kicad_mod"]["tried"][0], (Json{{"url", b + "/footprints/Odd.pretty/Fp.kicad_mod"}, {"status", 204}}));
  EXPECT_EQ(reply["error_kicad_mod"]["error"],
            b + "/footprints/Odd/Fp.kicad_mod: status code 500 on " + b + "/footprints/Odd/Fp.kicad_mod");

  // A fetched text that does not parse only leaves out `parsed`.
  reply = pf::toJson(pf::fetchStockFootprint(named("Junk/Fp"), base));
  EXPECT_FALSE(reply.contains("parsed"));
  // An empty body with status 200 still counts as a match, so the text is present but empty and
  // the name is reported as matched.
  EXPECT_EQ(reply["kicad_mod_text"], "");
  EXPECT_EQ(reply["matched_footprint_name"], "Junk/Fp");

  // A given model name gives its URL even when nothing answered.
  reply = pf::toJson(pf::fetchStockFootprint(StockQuery{"Gone/Fp", std::nullopt, "Gone.3dshapes/M"}, base));
  // The given model name is echoed unchanged, while the URL gets ".step" added: Gone.3dshapes/M
  // becomes /models/Gone.3dshapes/M.step.
  EXPECT_EQ(reply["kicad_3d_name"], "Gone.3dshapes/M");
  EXPECT_EQ(reply["kicad_3d_url"], b + "/models/Gone.3dshapes/M.step");

  // Candidates are tried once each, after the name.
  fake.seen();
  reply = pf::toJson(pf::fetchStockFootprint(StockQuery{std::nullopt, std::vector<std::string>{"A/x", "A/x", "Ok/Fp"}, std::nullopt}, base));
  EXPECT_EQ(reply["matched_footprint_name"], "Ok/Fp");
  auto seen = fake.seen();
  // The fake also holds the requests of the earlier steps, so just the last four are compared: two
  // forms of A/x, both 404, then two forms of Ok/Fp, where the second answers.
  std::vector<std::string> tail(seen.end() - 4, seen.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"/footprints/A.pretty/x.kicad_mod", "/footprints/A/x.kicad_mod",
                                            "/footprints/Ok.pretty/Fp.kicad_mod", "/footprints/Ok/Fp.kicad_mod"}));
}

TEST(KicadStock, UnreachableServiceIsReportedInsideTheReply) {
  // Nothing is expected to listen on port 1, so both attempts fail at the connection and no HTTP
  // status is involved.
  Json reply = pf::toJson(pf::fetchStockFootprint(named("Lib/Fp"), [] { return std::string("http://127.0.0.1:1"); }));
  const Json& error = reply["error_kicad_mod"];
  EXPECT_EQ(error["tried_count"], 2);
  EXPECT_TRUE(error["tried"][1].contains("error"));
  // Only the end of the message is compared, because the part before it describes the connection
  // error and is not fixed by this test.
  EXPECT_TRUE(pf::endsWith(error["error"].get<std::string>(), " on http://127.0.0.1:1/footprints/Lib/Fp.kicad_mod"))
      << error["error"];
}

TEST(KicadStockRoute, QueryParsing) {
  FakeLibrary fake({{"/footprints/Lib.pretty/Two.kicad_mod", {200, kFootprint}}});
  // Two slashes are appended to the base to show that the route strips them; otherwise the URLs
  // below would contain "//" before the path. The variable is declared after the fake, so it is
  // restored before the server stops.
  ScopedEnv env("FOOTLIB_SERVICE_API", (fake.base() + "//").c_str());

  EXPECT_EQ(get("/api/kicad-stock", 400), (Json{{"error", "footprint_name or candidates required"}}));
  // An empty footprint_name counts as not given, and a model name alone is not enough for a
  // request.
  EXPECT_EQ(get("/api/kicad-stock?footprint_name=&kicad_3d_name=x", 400)["error"],
            "footprint_name or candidates required");

  // A later name replaces an earlier one; values are decoded, keys are not.
  Json reply = get("/api/kicad-stock?footprint_name=Lib/One&footprint_name=Lib%2FTwo&kicad_3d_name=");
  EXPECT_EQ(reply["footprint_name"], "Lib/Two");
  EXPECT_EQ(reply["matched_footprint_name"], "Lib/Two");
  EXPECT_EQ(reply["kicad_3d_url"], fake.base() + "/models/Lib.3dshapes/Two.step") << "trailing slashes of the base go";

  // %70 is "p", so a decoded key would read footprint_name. The key stays as sent, the name is
  // therefore empty, and the match comes from the candidates. %7C is the "|" that separates them:
  // Lib/None is missing from the fake, so Lib/Two is the one that matches.
  reply = get("/api/kicad-stock?foot%70rint_name=Lib/Two&candidates=Lib%2FNone%7CLib/Two");
  EXPECT_EQ(reply["footprint_name"], "");
  EXPECT_EQ(reply["matched_footprint_name"], "Lib/Two");
  EXPECT_EQ(reply["kicad_mod_url"], fake.base() + "/footprints/Lib.pretty/Two.kicad_mod");

  // An escaped ".." is decoded first and then refused.
  auto before = fake.seen().size();
  reply = get("/api/kicad-stock?footprint_name=Lib%2F%2E%2E%2F%2E%2E%2Fetc%2Fpasswd");
  EXPECT_EQ(reply["error_kicad_mod"]["error"], "refused footprint name outside the library: Lib/../../etc/passwd");
  // An unchanged count shows that the refusal happened without a request to the service.
  EXPECT_EQ(fake.seen().size(), before);
}

// The stock SOIC-8 from our own library service over the installed KiCad
// library, with no configuration at all.
TEST(KicadStockRoute, RealLibraryServiceServesTheStockSoic8) {
#ifndef PF_MESHCAST_BIN
  GTEST_SKIP() << "narvo-meshcast is not part of this build";
#else
  if (!std::filesystem::exists(PF_MESHCAST_BIN)) GTEST_SKIP() << "narvo-meshcast not built";
  if (!std::filesystem::exists("/usr/share/kicad/footprints/Package_SO.pretty/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod"))
    GTEST_SKIP() << "kicad-footprints not installed";
  // Both variables are cleared so that settings on the developer's machine cannot redirect the
  // lookup; the binary's path is the one thing the test supplies.
  ScopedEnv unsetBase("FOOTLIB_SERVICE_API", nullptr);
  ScopedEnv unsetFootprints("KICAD6_FOOTPRINT_DIR", nullptr);
  ScopedEnv bin("NARVO_MESHCAST_BIN", PF_MESHCAST_BIN);

  Json reply = get("/api/kicad-stock?footprint_name=Package_SO/SOIC-8_3.9x4.9mm_P1.27mm");
  // Fatal on purpose: the fields read below exist when a footprint was found, and turning a
  // missing kicad_mod_url into a string would throw.
  ASSERT_FALSE(reply.contains("error_kicad_mod")) << reply.dump();
  EXPECT_EQ(reply["parsed"]["pad_count"], 8);
  EXPECT_EQ(reply["parsed"]["module_name"], "SOIC-8_3.9x4.9mm_P1.27mm");
  EXPECT_EQ(reply["matched_footprint_name"], "Package_SO/SOIC-8_3.9x4.9mm_P1.27mm");
  EXPECT_EQ(reply["kicad_3d_name"], "Package_SO.3dshapes/SOIC-8_3.9x4.9mm_P1.27mm.step");
  const std::string url = reply["kicad_mod_url"];
  EXPECT_TRUE(pf::endsWith(url, "/footprints/Package_SO.pretty/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod")) << url;
  // The service's address is not known in advance, so it is cut from the returned footprint URL
  // and used to check that the model URL points at the same service.
  const std::string base = url.substr(0, url.find("/footprints/"));
  EXPECT_EQ(reply["kicad_3d_url"], base + "/models/Package_SO.3dshapes/SOIC-8_3.9x4.9mm_P1.27mm.step");

  // A missing stock footprint is a 200 reply with both forms tried.
  reply = get("/api/kicad-stock?footprint_name=Package_SO/NoSuch_Footprint");
  EXPECT_EQ(reply["error_kicad_mod"]["tried_count"], 2);
#endif
}
