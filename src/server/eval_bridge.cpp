#include "server/eval_bridge.h"

#include "common/files.h"

namespace pf::server {

namespace {

std::string stripRepeated(std::string s, std::string_view prefix, std::string_view suffix) {
  while (!prefix.empty() && startsWith(s, prefix)) s.erase(0, prefix.size());
  while (!suffix.empty() && endsWith(s, suffix)) s.resize(s.size() - suffix.size());
  return s;
}

Json okJson() { return Json{{"ok", true}}; }

}  // namespace

std::string newEvalId(ServerState& state) {
  uint64_t n = state.next_sequence.fetch_add(1);
  return "e_" + std::to_string(nowMs()) + "_" + std::to_string(n);
}

void pushConsoleEntry(ServerState& state, const std::string& level, const std::string& text) {
  uint64_t ts = nowMs();
  // The sequence number is taken under the ring's lock so that ring order and
  // seq order agree; otherwise a follower reading `since` could skip a line
  // that lands later with a smaller seq.
  state.console_log.with([&](std::deque<ConsoleEntry>& ring) {
    uint64_t seq = state.next_sequence.fetch_add(1);
    if (ring.size() >= kConsoleCapacity) ring.pop_front();
    ring.push_back({level, text, seq, ts});
  });
}

Response postEval(ServerState& state, const Request& request) {
  Json body = readJsonBody(request).value_or(Json::object());
  std::string code = stringMember(body, "code").value_or("");
  if (code.empty()) return jsonResponse(400, errorJson("missing 'code'"));
  std::string id = newEvalId(state);
  state.eval_jobs.with([&](std::vector<EvalRequest>& jobs) { jobs.push_back({id, code, std::nullopt, false}); });
  return jsonResponse(200, Json{{"id", id}});
}

Response getEvalPending(ServerState& state) {
  Json job = state.eval_jobs.with([](std::vector<EvalRequest>& jobs) -> Json {
    for (const auto& j : jobs)
      if (!j.done) return Json{{"code", j.code}, {"id", j.id}};
    return nullptr;
  });
  return jsonResponse(200, Json{{"job", job}});
}

Response getEvalStatus(ServerState& state, const Request& request) {
  std::string id = stripRepeated(request.path(), "/eval/", "");
  // Copy the job under the lock and answer after releasing it, so a slow
  // reader cannot stall every other evaluation route.
  std::optional<EvalRequest> job = state.eval_jobs.with([&](std::vector<EvalRequest>& jobs) -> std::optional<EvalRequest> {
    for (const auto& j : jobs)
      if (j.id == id) return j;
    return std::nullopt;
  });
  if (!job) return jsonResponse(200, errorJson("no such id"));
  return jsonResponse(200, Json{{"done", job->done}, {"id", job->id}, {"result", job->result.value_or(nullptr)}});
}

Response postEvalResult(ServerState& state, const Request& request) {
  std::string id = stripRepeated(stripRepeated(request.path(), "/eval/", ""), "", "/result");
  Json value = readJsonBody(request).value_or(nullptr);
  state.eval_jobs.with([&](std::vector<EvalRequest>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id) continue;
      j.result = value;
      j.done = true;
      break;
    }
  });
  return jsonResponse(200, okJson());
}

Response postConsole(ServerState& state, const Request& request) {
  auto body = readJsonBody(request);
  if (body) {
    std::string level = stringMember(*body, "level").value_or("log");
    std::string text = stringMember(*body, "text").value_or("");
    pushConsoleEntry(state, level, text);
  }
  return jsonResponse(200, okJson());
}

namespace {

std::optional<uint64_t> parseSince(std::string_view text) {
  if (startsWith(text, "+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Response getConsole(ServerState& state, const Request& request) {
  std::string query = request.query();
  uint64_t since = 0;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view piece = std::string_view(query).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (startsWith(piece, "since=")) {
      if (auto v = parseSince(piece.substr(6))) {
        since = *v;
        break;
      }
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  Json messages = Json::array();
  uint64_t next = since;
  state.console_log.with([&](std::deque<ConsoleEntry>& ring) {
    for (const auto& e : ring)
      if (e.seq >= since)
        messages.push_back(Json{{"level", e.level}, {"seq", e.seq}, {"text", e.text}, {"ts_ms", e.ts_ms}});
    if (!ring.empty()) next = ring.back().seq + 1;
  });
  return jsonResponse(200, Json{{"messages", messages}, {"next_since", next}});
}

Response postSlot(Guarded<Json>& slot, const Request& request) {
  if (auto body = readJsonBody(request)) slot.set(*body);
  return jsonResponse(200, okJson());
}

Response getSlot(const Guarded<Json>& slot) { return jsonResponse(200, slot.get()); }

Response postCommand(ServerState& state, const Request& request) {
  if (auto body = readJsonBody(request)) state.pending_command.set(*body);
  return jsonResponse(200, okJson());
}

Response pollCommand(ServerState& state) {
  auto command = state.pending_command.with([](std::optional<Json>& slot) {
    auto taken = std::move(slot);
    slot.reset();
    return taken;
  });
  return jsonResponse(200, Json{{"command", command.value_or(nullptr)}});
}

}  // namespace pf::server
