// The one session record shared by all request threads. Every mutable field
// has its own lock; a route copies or replaces one field at a time and never
// holds two locks at once, so there is no lock order to respect.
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
};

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
  Guarded<std::deque<ConsoleEntry>> console_log;
  std::atomic<uint64_t> next_sequence{0};
};

// Builds the record from the four start-up values; every other field takes its initial value.
std::shared_ptr<ServerState> makeServerState(std::optional<std::string> model_glb_path,
                                             std::optional<std::string> source,
                                             std::optional<std::string> source_type, uint16_t port);

}  // namespace pf::server
