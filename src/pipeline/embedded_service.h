// The bundled conversion service: narvo-meshcast, started on first use as our
// child on 127.0.0.1 with a free port. It ends when this process ends.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pf {

// What the bases fall back to when the bundled service cannot start: nothing
// listens there, so a request fails instead of reaching some other service.
inline constexpr std::string_view kUnreachableBase = "http://127.0.0.1:0";

// NARVO_MESHCAST_BIN when set and not empty, else "narvo-meshcast" in the
// directory of the running executable (true in the build tree and installed).
Result<std::string> meshcastExecutablePath();

// Base URL of the bundled service, starting it when none is running.
// Concurrent callers share one start; a child that has ended is replaced on
// the next call.
Result<std::string> embeddedServiceBase();

// Ends the bundled service, if running, and waits until it is gone.
void stopEmbeddedService();

// "http://127.0.0.1:<port>" from the child's first line, which must read
// exactly "narvo-meshcast listening on http://127.0.0.1:<port>".
std::optional<std::string> parseAnnouncement(std::string_view line);

}  // namespace pf
