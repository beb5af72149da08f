// The session's records, split by what a route may touch: the model on
// screen, the chip under validation, the page's mirrored view state, the
// eval queue and the console.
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

// The chip under validation, fixed when the server starts. `view-library`
// names a library directory; `view` a lone STEP file, with no directory, so
// a sign-off writes to the temporary directory and bakes nothing. The MPN
// names the sidecar and the baked file, and the chip's datasheet and
// extracted data; it is the directory's name or the file's stem, never
// re-read from whatever model is on screen.
struct Chip {
  std::optional<std::string> dir;
  std::string mpn;
  std::optional<std::string> step_path;  // the chip's own STEP, whatever its name and case
};

// The model on screen. Replaced whole, so /state and /model.glb never see
// half a load; an upload replaces it, the chip stays.
struct Model {
  std::optional<std::string> glb_path;
  std::optional<std::string> source;       // the file name shown: "X.step", an upload's own name
  std::optional<std::string> source_type;  // "part-harvester", "local-file" or "upload"
  // The STEP the model was converted from, which a sign-off bakes: the
  // chip's own file or an upload's kept copy. `view` keeps none.
  std::optional<std::string> step_path;
  Json materials = Json::array();
};

// What the chip's validation holds besides its files: the manifest, the
// footprints and the last sign-off.
struct ChipState {
  Guarded<Chip> record;
  Guarded<Json> spec{Json(nullptr)};
  Guarded<Json> footprint{Json(nullptr)};
  Guarded<Json> footprint_sources{Json::object()};
  Guarded<Json> signoff{Json{{"signed", false}}};
  // The user's choices the page mirrors (checks/signoff_gates.h); null until a page posts them.
  Guarded<Json> choices{Json(nullptr)};
  // Held across the read-merge-write of /api/spec.
  std::mutex spec_update;
};

// The page's own view state, mirrored so that clients can read it back.
struct PageMirror {
  Guarded<Json> components{Json::array()};
  Guarded<Json> visibility{Json::object()};
  Guarded<Json> sections{Json::array()};
  Guarded<Json> selection{Json(nullptr)};
  Guarded<std::optional<Json>> pending_command;
};

// Snippets queued for the page by `eval` and the commands built on it.
struct EvalQueue {
  Guarded<std::vector<EvalRequest>> jobs;
  uint64_t deadline_ms = kEvalDeadlineMs;
  uint64_t untaken_ms = kEvalUntakenMs;
  size_t queue_bytes = kEvalQueueBytes;
  std::atomic<uint64_t> next_id{0};
  // When a page last asked for a snippet: one that asked within
  // kPageOpenMs is open, and its mirrored choices are the live ones.
  std::atomic<uint64_t> last_poll_ms{0};
};

inline constexpr uint64_t kPageOpenMs = 5'000;

// The page's console lines, numbered so that a client can ask for what is new.
struct ConsoleLog {
  Guarded<std::deque<ConsoleEntry>> entries;
  std::atomic<uint64_t> next_sequence{0};
};

// The session shared by all request threads. Each part has its own locks; a
// route takes the parts it may touch, copies or replaces one field at a time,
// and never holds two locks at once.
struct ServerState {
  uint16_t port = 0;
  Guarded<Model> model;
  ChipState chip;
  PageMirror page;
  EvalQueue eval;
  ConsoleLog console;
  // Paths /api/open and /api/reveal may show besides the chip library and
  // the caches: the file the user started the server on.
  Guarded<std::vector<std::string>> user_paths;
};

// Builds the session from the model and the chip it starts on; every other field takes its initial value.
std::shared_ptr<ServerState> makeServerState(Model model, Chip chip, uint16_t port);

}  // namespace pf::server
