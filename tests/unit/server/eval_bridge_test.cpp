/*
 * Drives the snippet queue, the console ring and the view-state slots through handleRequest, with
 * no socket in between. A client posts code to /eval and gets an id, the page takes the job from
 * /eval/pending and posts its answer to /eval/<id>/result, and the client collects it from
 * /eval/<id>. The tests play both ends of that exchange, so the order of calls matters: taking a
 * job starts its deadline, and collecting a finished one removes it. Time limits are shortened by
 * writing to state->eval and then outwaited with real sleeps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "server/eval_bridge.h"
#include "test_support.h"

namespace pf::server {
namespace {

using test::bodyJson;
using test::req;

class EvalBridge : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so shortened limits, queued jobs and console
  // lines never reach the next test.
  std::shared_ptr<ServerState> state = makeServerState({}, {}, 1);
  // Hands back only the parsed body. Where the status matters, a test calls handleRequest itself.
  Json call(const std::string& method, const std::string& target, const std::string& body = "") {
    return bodyJson(handleRequest(*state, req(method, target, body)));
  }
};

TEST_F(EvalBridge, MissingCodeIsRefused) {
  // Empty code, code of the wrong type, unparsable text, no body and a non-object must all end in
  // the same answer.
  for (const char* body : {"{\"code\":\"\"}", "{\"code\":5}", "not json", "", "[1]"}) {
    Response r = handleRequest(*state, req("POST", "/eval", body));
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "{\"error\":\"missing 'code'\"}") << body;
  }
  // None of the refused bodies may have left a job for the page.
  EXPECT_EQ(call("GET", "/eval/pending"), Json({{"job", nullptr}}));
}

TEST_F(EvalBridge, JobsRunOldestFirstAndKeepTheirResults) {
  std::string first = call("POST", "/eval", R"({"code":"return 1"})")["id"];
  std::string second = call("POST", "/eval", R"({"code":"return 2"})")["id"];
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("e_", 0), 0u);
  EXPECT_EQ(call("GET", "/eval/pending"), Json({{"job", {{"code", "return 1"}, {"id", first}}}}));
  // Asking before the answer is in leaves the job in place, so a client can poll repeatedly.
  EXPECT_EQ(call("GET", "/eval/" + first), Json({{"done", false}, {"id", first}, {"result", nullptr}}));
  EXPECT_EQ(call("POST", "/eval/" + first + "/result", "42"), Json({{"ok", true}}));
  // The first result stands; a second one is refused.
  Response again = handleRequest(*state, req("POST", "/eval/" + first + "/result", "43"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(call("GET", "/eval/" + first), Json({{"done", true}, {"id", first}, {"result", 42}}));
  // Delivered once, a finished job is forgotten.
  EXPECT_EQ(call("GET", "/eval/" + first), errorJson("no such id"));
  // The first job was taken by the earlier poll, so this one moves on to the second.
  EXPECT_EQ(call("GET", "/eval/pending")["job"]["id"], second);
  // An answer that isn't JSON still finishes the job, with a null result, so the client is not
  // left waiting.
  call("POST", "/eval/" + second + "/result", "not json");
  EXPECT_EQ(call("GET", "/eval/" + second), Json({{"done", true}, {"id", second}, {"result", nullptr}}));
  EXPECT_EQ(call("GET", "/eval/pending"), Json({{"job", nullptr}}));
  EXPECT_EQ(handleRequest(*state, req("GET", "/eval/nonexistent")).body, "{\"error\":\"no such id\"}");
  Response unknown = handleRequest(*state, req("POST", "/eval/unknown/result", "1"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(bodyJson(unknown), errorJson("no such id"));
}

// A snippet that never settles in the page must not hold back the ones after it.
TEST_F(EvalBridge, UnansweredJobTimesOutAndLaterJobsRun) {
  // The sleep below is twice this limit, and sleep_for never returns early, so the deadline has
  // passed by then.
  state->eval.deadline_ms = 30;
  std::string stuck = call("POST", "/eval", R"x({"code":"await new Promise(() => {})"})x")["id"];
  std::string next = call("POST", "/eval", R"({"code":"return 2"})")["id"];
  EXPECT_EQ(call("GET", "/eval/pending")["job"]["id"], stuck);
  EXPECT_EQ(call("GET", "/eval/" + stuck)["done"], false);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // A job already taken is not handed out again, even after it timed out.
  EXPECT_EQ(call("GET", "/eval/pending")["job"]["id"], next);
  // A timeout looks like any finished job, with the error inside the result, so the client's
  // polling loop ends normally.
  EXPECT_EQ(call("GET", "/eval/" + stuck),
            Json({{"done", true}, {"id", stuck}, {"result", {{"error", "timed out in the page"}}}}));
  // A job nobody has taken yet has no deadline running.
  EXPECT_EQ(call("GET", "/eval/" + next)["done"], false);
}

// Snippets no page takes must not pile up: a client takes back what it gave
// up on, untaken ones expire, and the queue as a whole is bounded.
TEST_F(EvalBridge, UntakenJobsAreWithdrawnExpireAndAreBounded) {
  std::string withdrawn = call("POST", "/eval", R"({"code":"return 1"})")["id"];
  EXPECT_EQ(call("POST", "/eval/" + withdrawn + "/withdraw"), Json({{"ok", true}}));
  EXPECT_EQ(call("GET", "/eval/pending"), Json({{"job", nullptr}}));
  EXPECT_EQ(call("GET", "/eval/" + withdrawn), errorJson("no such id"));
  // The first withdrawal removed the id, so a second one finds nothing.
  EXPECT_EQ(handleRequest(*state, req("POST", "/eval/" + withdrawn + "/withdraw")).status, 404);

  state->eval.untaken_ms = 30;
  std::string stale = call("POST", "/eval", R"({"code":"return 2"})")["id"];
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // The expired job is no longer offered to the page, but its id stays known until the client has
  // collected the error.
  EXPECT_EQ(call("GET", "/eval/pending"), Json({{"job", nullptr}}));
  EXPECT_EQ(call("GET", "/eval/" + stale),
            Json({{"done", true}, {"id", stale}, {"result", {{"error", "no page took it in time"}}}}));

  // With the 30 ms limit still set, the big snippets below could expire and make room in the
  // queue.
  state->eval.untaken_ms = kEvalUntakenMs;
  // Three snippets of 1000 characters fill the 3000 exactly and are accepted; a fourth would make
  // 4000 and is refused.
  state->eval.queue_bytes = 3000;
  const std::string big = Json{{"code", std::string(1000, 'x')}}.dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handleRequest(*state, req("POST", "/eval", big)).status, 200) << i;
  Response full = handleRequest(*state, req("POST", "/eval", big));
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(bodyJson(full), errorJson("too many snippets are waiting for the page; try again later"));
  // An answered snippet no longer counts.
  std::string taken = call("GET", "/eval/pending")["job"]["id"];
  // The answer alone frees the room; the client need not have collected it.
  call("POST", "/eval/" + taken + "/result", "1");
  EXPECT_EQ(handleRequest(*state, req("POST", "/eval", big)).status, 200);
}

TEST_F(EvalBridge, LongConsoleLinesAreCutWithAMarker) {
  std::string longText(200000, 'x');
  call("POST", "/console", Json{{"level", std::string(1000, 'l')}, {"text", longText}}.dump());
  Json got = call("GET", "/console")["messages"][0];
  std::string text = got["text"];
  // The marker counts what was removed, the original length minus the part kept.
  EXPECT_EQ(text, std::string(kConsoleTextMax, 'x') + "…[cut " + std::to_string(200000 - kConsoleTextMax) + " bytes]");
  // The level is cut as well, or a long one would get round the limit on text.
  EXPECT_LT(got["level"].get<std::string>().size(), 100u);
}

TEST_F(EvalBridge, ConsoleRingKeepsTheNewest2000) {
  for (int i = 0; i < 2001; ++i) postConsole(state->console, req("POST", "/console", R"({"level":"warn","text":"line )" + std::to_string(i) + "\"}"));
  Json all = call("GET", "/console");
  ASSERT_EQ(all["messages"].size(), 2000u);
  EXPECT_EQ(all["messages"][0]["text"], "line 1");
  uint64_t last = all["messages"][1999]["seq"];
  // The since value is inclusive, so the cursor is one past the last line seen.
  EXPECT_EQ(all["next_since"], last + 1);
  Json none = call("GET", "/console?since=" + std::to_string(last + 1));
  EXPECT_TRUE(none["messages"].empty());
  // An empty answer repeats the cursor; a reset to 0 would make a follower read the whole ring
  // again.
  EXPECT_EQ(none["next_since"], last + 1);
  // The value that is no number is passed over and the second one counts, which leaves just the
  // newest line.
  EXPECT_EQ(call("GET", "/console?since=abc&since=" + std::to_string(last))["messages"].size(), 1u);
  EXPECT_EQ(call("GET", "/console?x=1")["messages"].size(), 2000u);
}

TEST_F(EvalBridge, ConsoleDefaultsAndDroppedBodies) {
  call("POST", "/console", R"({"text":"hi"})");
  call("POST", "/console", "not json");
  call("POST", "/console", "[1,2]");
  Json got = call("GET", "/console");
  // Three posts leave two lines: one malformed body is dropped, the other is kept with empty text.
  ASSERT_EQ(got["messages"].size(), 2u);
  EXPECT_EQ(got["messages"][0]["level"], "log");
  EXPECT_EQ(got["messages"][0]["text"], "hi");
  EXPECT_EQ(got["messages"][1]["text"], "");
  EXPECT_EQ(call("GET", "/console?since=0")["messages"][0].size(), 4u);  // level, seq, text, ts_ms
}

// Lines posted from many threads must appear in the ring in seq order, or a
// follower that resumes from next_since would skip a line for good.
TEST_F(EvalBridge, ConcurrentConsoleLinesKeepSeqOrder) {
  std::vector<std::thread> threads;
  // 8 threads with 200 lines each make 1600, below the ring's 2000, so a smaller count means a
  // lost line and not an evicted one.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        pushConsoleEntry(state->console, "log", "x");
        if (i % 3 == 0) newEvalId(state->eval);
      }
    });
  for (auto& th : threads) th.join();
  Json got = call("GET", "/console");
  ASSERT_EQ(got["messages"].size(), 1600u);
  // Strictly rising is enough; gaps between numbers are allowed.
  for (size_t i = 1; i < got["messages"].size(); ++i)
    ASSERT_LT(got["messages"][i - 1]["seq"].get<uint64_t>(), got["messages"][i]["seq"].get<uint64_t>()) << i;
}

TEST_F(EvalBridge, ViewStateSlotsAndTheOneCommandSlot) {
  call("POST", "/api/selection", R"({"id":3,"name":"Pin 1","depth":1})");
  // A body that fails to parse must leave the earlier selection in place.
  call("POST", "/api/selection", "{broken");
  EXPECT_EQ(call("GET", "/api/selection"), Json({{"depth", 1}, {"id", 3}, {"name", "Pin 1"}}));
  call("POST", "/api/components", R"([{"name":"Body","depth":0}])");
  call("POST", "/api/visibility", R"({"zeta":true,"alpha":false})");
  // Compared as text because the order of keys is part of the check: zeta was posted first but
  // alpha comes first.
  EXPECT_EQ(handleRequest(*state, req("GET", "/state")).body.find("\"visibility\":{\"alpha\":false,\"zeta\":true}") !=
                std::string::npos,
            true);
  call("POST", "/api/command", R"({"do":"first"})");
  // There is one slot and no queue: the second command replaces the first, and the poll empties
  // it.
  call("POST", "/api/command", R"({"do":"second"})");
  EXPECT_EQ(call("GET", "/api/poll-command"), Json({{"command", {{"do", "second"}}}}));
  EXPECT_EQ(call("GET", "/api/poll-command"), Json({{"command", nullptr}}));
}

}  // namespace
}  // namespace pf::server
