// The one session record shared by all request threads. Every mutable field
// has its own lock; a route copies or replaces one field at a time. The two
// operation locks (model_update, spec_update) are only ever taken first,
// before any field lock, so there is still no lock cycle.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pf::server {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(v);
  }
  // Runs f(value) under the lock and returns what it returns.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct EvalRequest {
  std::string id;
  std::string code;
  std::optional<Json> result;
  bool done = false;
  uint64_t taken_ms = 0;  // when a page first took it (0: not yet)
  uint64_t done_ms = 0;   // when its result arrived
  uint64_t queued_ms = 0;  // when a client queued it
};

// A page that takes a snippet and posts nothing back within this time gets
// {"error":"timed out in the page"} recorded for it, so later snippets run.
inline constexpr uint64_t kEvalDeadlineMs = 60'000;
// Finished snippets are dropped once a client has read the result, or after
// this long when nobody does.
inline constexpr uint64_t kEvalKeepDoneMs = 10 * 60'000;
// A snippet no page has taken within this time expires: its client has long
// given up (a client that times out withdraws its snippet at once; this is
// for one that was killed), and a page opened later must not run it.
inline constexpr uint64_t kEvalUntakenMs = 5 * 60'000;
// Snippets waiting for a page, together: beyond either bound /eval answers 503.
inline constexpr size_t kEvalQueueBytes = 32u << 20;
inline constexpr size_t kEvalQueueJobs = 256;
// A console line longer than this is cut and marked.
inline constexpr size_t kConsoleTextMax = 64 * 1024;

struct ConsoleEntry {
  std::string level;
  std::string text;
  uint64_t seq = 0;
  uint64_t ts_ms = 0;
};

inline constexpr size_t kConsoleCapacity = 2000;

struct ServerState {
  uint16_t port = 0;
  Guarded<std::optional<std::string>> model_glb_path;
  Guarded<std::optional<std::string>> source;
  Guarded<std::optional<std::string>> source_type;
  Guarded<Json> materials{Json::array()};
  Guarded<Json> components{Json::array()};
  Guarded<Json> visibility{Json::object()};
  Guarded<Json> sections{Json::array()};
  Guarded<Json> selection{Json(nullptr)};
  Guarded<std::optional<Json>> pending_command;
  Guarded<Json> spec{Json(nullptr)};
  Guarded<Json> footprint{Json(nullptr)};
  Guarded<Json> footprint_sources{Json::object()};
  Guarded<std::optional<std::string>> library_dir;
  Guarded<std::optional<std::string>> source_step_path;
  Guarded<Json> signoff{Json{{"signed", false}}};
  Guarded<std::vector<EvalRequest>> eval_jobs;
  uint64_t eval_deadline_ms = kEvalDeadlineMs;
  uint64_t eval_untaken_ms = kEvalUntakenMs;
  size_t eval_queue_bytes = kEvalQueueBytes;
  // Held across operations that touch several fields, so that none is seen
  // half done: a model load (path, source, type, materials) against /state
  // and /model.glb, and the read-merge-write of /api/spec.
  std::mutex model_update;
  std::mutex spec_update;
  // Paths /api/open and /api/reveal may show besides the chip library and
  // the caches: the file the user started the server on.
  Guarded<std::vector<std::string>> user_paths;
  Guarded<std::deque<ConsoleEntry>> console_log;
  std::atomic<uint64_t> next_sequence{0};
};

// Builds the record from the four start-up values; every other field takes its initial value.
std::shared_ptr<ServerState> makeServerState(std::optional<std::string> model_glb_path,
                                             std::optional<std::string> source,
                                             std::optional<std::string> source_type, uint16_t port);

}  // namespace pf::server
