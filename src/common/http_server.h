// The cpp-httplib server both of our executables run (narvo-pinforge and
// narvo-meshcast), with the limits a local server facing a browser needs:
// a cap on concurrent connections (503 beyond it, and never a crash when a
// thread cannot start) with a reserve for GETs, a deadline and size caps on
// each request head (408 and 431), a minimum rate for bodies (408), bodies
// read by the route up to the route's own cap after decoding (413) within a
// budget for all bodies together (503), and requests whose framing or Host
// is ambiguous refused (400, and 415 for an unknown Content-Encoding).
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include <httplib.h>

namespace pf {

struct ServerLimits {
  size_t max_connections = 128;
  // Connections beyond the cap that may still serve GET and HEAD requests
  // (health probes, the page's own files and pollers), so that clients
  // holding every ordinary slot cannot starve them.
  size_t reserve_connections = 16;
  size_t max_header_lines = 100;     // header fields of one request
  size_t max_head_bytes = 64 * 1024;  // request line and header fields together
  int head_deadline_ms = 10000;       // the whole head must have arrived by then
  // A body must arrive within the grace time plus one second for every
  // `body_min_bytes_per_sec` bytes received so far; a body that trickles in
  // slower than that is cut off with 408.
  int body_grace_ms = 10000;
  size_t body_min_bytes_per_sec = 64 * 1024;
  // Request-body bytes held by all requests together (decoded, as buffered);
  // a body that would take the total past it is refused with 503.
  size_t body_budget_bytes = 640u << 20;
};

// The limits with NARVO_HTTP_BODY_GRACE_MS and NARVO_HTTP_BODY_BUDGET (bytes)
// applied when set, so that tests and operators can tighten them.
ServerLimits serverLimitsFromEnvironment(ServerLimits limits = {});

class HardenedServer : public httplib::Server {
 public:
  explicit HardenedServer(ServerLimits limits = serverLimitsFromEnvironment());

  // The body cap of a request, from its method and target. A client that
  // asks "Expect: 100-continue" for a larger body gets 413 before it sends it.
  void setBodyCap(std::function<size_t(const httplib::Request&)> capOf);

  // As the library's, with the listen backlog raised to the system's maximum
  // (the library's fixed 5 makes a burst of connects wait seconds for SYN retries).
  bool listen_after_bind();

  // Stops the server, waiting first for its accept loop to run: the library's
  // stop() does nothing before then, so a signal that comes right after start-up
  // would be lost and the server would listen on forever.
  void stopWhenListening();

 private:
  // Runs the connection's requests over our own socket stream, which
  // enforces the head limits; the library's version reads without bounds.
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits limits_;
  std::atomic<bool> listenEnded_{false};
};

// The connection of the request served on this thread closes after its answer
// (used when a body was refused unread).
void closeConnectionAfterAnswer();

enum class BodyRead { Ok, TooLarge, Failed, Unsupported, Busy };

// A request's share of the process-wide body budget; given back when it ends.
class BodyLease {
 public:
  BodyLease() = default;
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;
  ~BodyLease();
  bool take(size_t bytes);  // false, taking nothing, when the budget has no room

 private:
  size_t held_ = 0;
};

// Reads the request's body through `reader` into `out`, at most `cap` bytes
// after any Content-Encoding is undone; the buffer it grows is taken from the
// body budget through `lease`, which the caller keeps while it uses `out`.
// A request without Content-Length and without chunked transfer has no body;
// it is not waited for.
BodyRead readLimitedBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t cap,
                         std::string& out, BodyLease& lease);

// The status and message for a body that could not be read; closes the connection.
int bodyReadStatus(BodyRead r, size_t cap, std::string& message);

}  // namespace pf
