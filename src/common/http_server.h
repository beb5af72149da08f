// The cpp-httplib server both of our executables run (narvo-pinforge and
// narvo-meshcast), with the limits a local server facing a browser needs:
// a cap on concurrent connections (503 beyond it, and never a crash when a
// thread cannot start), a deadline and size caps on each request head (408
// and 431), and bodies read by the route up to the route's own cap after
// decoding (413).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include <httplib.h>

namespace pf {

struct ServerLimits {
  size_t max_connections = 128;
  size_t max_header_lines = 100;     // header fields of one request
  size_t max_head_bytes = 64 * 1024;  // request line and header fields together
  int head_deadline_ms = 10000;       // the whole head must have arrived by then
};

class HardenedServer : public httplib::Server {
 public:
  explicit HardenedServer(ServerLimits limits = {});

  // The body cap of a request, from its method and target. A client that
  // asks "Expect: 100-continue" for a larger body gets 413 before it sends it.
  void setBodyCap(std::function<size_t(const httplib::Request&)> capOf);

 private:
  // Runs the connection's requests over our own socket stream, which
  // enforces the head limits; the library's version reads without bounds.
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits limits_;
};

// The connection of the request served on this thread closes after its answer
// (used when a body was refused unread).
void closeConnectionAfterAnswer();

enum class BodyRead { Ok, TooLarge, Failed, Unsupported };

// Reads the request's body through `reader` into `out`, at most `cap` bytes
// after any Content-Encoding is undone. A request without Content-Length and
// without chunked transfer has no body; it is not waited for.
BodyRead readLimitedBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t cap,
                         std::string& out);

// The status and message for a body that could not be read; closes the connection.
int bodyReadStatus(BodyRead r, size_t cap, std::string& message);

}  // namespace pf
