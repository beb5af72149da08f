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

std::string newEvalId(EvalQueue& eval) {
  uint64_t n = eval.next_id.fetch_add(1);
  return "e_" + std::to_string(nowMs()) + "_" + std::to_string(n);
}

namespace {

// Cuts at a UTF-8 boundary and says how much was left out, so a reader knows
// the line is not whole.
std::string cutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…[cut " + std::to_string(text.size() - end) + " bytes]";
}

// Gives up on snippets a page took but never answered, and forgets finished
// ones nobody came back for. Runs under the job list's lock.
void finish(EvalRequest& j, Json result, uint64_t now) {
  j.result = std::move(result);
  j.done = true;
  j.done_ms = now;
  // The snippet is not needed once it has an answer; it may be megabytes.
  std::string().swap(j.code);
}

void expireJobs(const EvalQueue& eval, std::vector<EvalRequest>& jobs, uint64_t now) {
  for (auto& j : jobs) {
    if (!j.done && j.taken_ms != 0 && now - j.taken_ms >= eval.deadline_ms)
      finish(j, Json{{"error", "timed out in the page"}}, now);
    else if (!j.done && j.taken_ms == 0 && now - j.queued_ms >= eval.untaken_ms)
      finish(j, Json{{"error", "no page took it in time"}}, now);
  }
  std::erase_if(jobs, [&](const EvalRequest& j) { return j.done && now - j.done_ms >= kEvalKeepDoneMs; });
}

}  // namespace

void pushConsoleEntry(ConsoleLog& console, const std::string& level, const std::string& text) {
  uint64_t ts = nowMs();
  // The sequence number is taken under the ring's lock so that ring order and
  // seq order agree; otherwise a follower reading `since` could skip a line
  // that lands later with a smaller seq.
  console.entries.with([&](std::deque<ConsoleEntry>& ring) {
    uint64_t seq = console.next_sequence.fetch_add(1);
    if (ring.size() >= kConsoleCapacity) ring.pop_front();
    ring.push_back({cutText(level, 64), cutText(text, kConsoleTextMax), seq, ts});
  });
}

Response postEval(EvalQueue& eval, const Request& request) {
  Json body = readJsonBody(request).value_or(Json::object());
  std::string code = stringMember(body, "code").value_or("");
  if (code.empty()) return jsonResponse(400, errorJson("missing 'code'"));
  std::string id = newEvalId(eval);
  const bool queued = eval.jobs.with([&](std::vector<EvalRequest>& jobs) {
    const uint64_t now = nowMs();
    expireJobs(eval, jobs, now);
    size_t waiting = 0, bytes = code.size();
    for (const auto& j : jobs) {
      if (j.done) continue;
      ++waiting;
      bytes += j.code.size();
    }
    if (waiting >= kEvalQueueJobs || bytes > eval.queue_bytes) return false;
    EvalRequest job{id, std::move(code), std::nullopt, false};
    job.queued_ms = now;
    jobs.push_back(std::move(job));
    return true;
  });
  if (!queued) return jsonResponse(503, errorJson("too many snippets are waiting for the page; try again later"));
  return jsonResponse(200, Json{{"id", id}});
}

Response postEvalWithdraw(EvalQueue& eval, const Request& request) {
  std::string id = stripRepeated(stripRepeated(request.path(), "/eval/", ""), "", "/withdraw");
  const bool found = eval.jobs.with([&](std::vector<EvalRequest>& jobs) {
    return std::erase_if(jobs, [&](const EvalRequest& j) { return j.id == id; }) > 0;
  });
  if (!found) return jsonResponse(404, errorJson("no such id"));
  return jsonResponse(200, okJson());
}

Response getEvalPending(EvalQueue& eval) {
  eval.last_poll_ms = nowMs();
  Json job = eval.jobs.with([&](std::vector<EvalRequest>& jobs) -> Json {
    uint64_t now = nowMs();
    expireJobs(eval, jobs, now);
    for (auto& j : jobs) {
      if (j.done) continue;
      if (j.taken_ms == 0) j.taken_ms = now;
      return Json{{"code", j.code}, {"id", j.id}};
    }
    return nullptr;
  });
  return jsonResponse(200, Json{{"job", job}});
}

Response getEvalStatus(EvalQueue& eval, const Request& request) {
  std::string id = stripRepeated(request.path(), "/eval/", "");
  // Copy the job under the lock and answer after releasing it, so a slow
  // reader cannot stall every other evaluation route.
  std::optional<EvalRequest> job = eval.jobs.with([&](std::vector<EvalRequest>& jobs) -> std::optional<EvalRequest> {
    expireJobs(eval, jobs, nowMs());
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->id != id) continue;
      EvalRequest found = *it;
      // A finished job has been delivered once read; keeping it would let
      // the list grow for the whole run.
      if (found.done) jobs.erase(it);
      return found;
    }
    return std::nullopt;
  });
  if (!job) return jsonResponse(200, errorJson("no such id"));
  return jsonResponse(200, Json{{"done", job->done}, {"id", job->id}, {"result", job->result.value_or(nullptr)}});
}

Response postEvalResult(EvalQueue& eval, const Request& request) {
  std::string id = stripRepeated(stripRepeated(request.path(), "/eval/", ""), "", "/result");
  Json value = readJsonBody(request).value_or(nullptr);
  enum { Stored, Unknown, AlreadyDone } outcome = eval.jobs.with([&](std::vector<EvalRequest>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id) continue;
      // The first answer stands: a second page, or a late answer after the
      // deadline, must not replace what a client may already have read.
      if (j.done) return AlreadyDone;
      finish(j, value, nowMs());
      return Stored;
    }
    return Unknown;
  });
  if (outcome == Unknown) return jsonResponse(404, errorJson("no such id"));
  if (outcome == AlreadyDone) return jsonResponse(409, errorJson("result already posted"));
  return jsonResponse(200, okJson());
}

Response postConsole(ConsoleLog& console, const Request& request) {
  auto body = readJsonBody(request);
  if (body) {
    std::string level = stringMember(*body, "level").value_or("log");
    std::string text = stringMember(*body, "text").value_or("");
    pushConsoleEntry(console, level, text);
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

Response getConsole(ConsoleLog& console, const Request& request) {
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
  console.entries.with([&](std::deque<ConsoleEntry>& ring) {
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

Response postCommand(PageMirror& page, const Request& request) {
  if (auto body = readJsonBody(request)) page.pending_command.set(*body);
  return jsonResponse(200, okJson());
}

Response pollCommand(PageMirror& page) {
  auto command = page.pending_command.with([](std::optional<Json>& slot) {
    auto taken = std::move(slot);
    slot.reset();
    return taken;
  });
  return jsonResponse(200, Json{{"command", command.value_or(nullptr)}});
}

}  // namespace pf::server
