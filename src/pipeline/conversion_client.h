// Client side of the conversion service's POST /convert. The GLB goes from
// the socket straight into a file, so a large model is never held in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/result.h"

namespace pf {

inline constexpr long kServiceTimeoutMs = 180000;

struct ConvertReply {
  long status = 0;
  HeaderList headers;       // of the final response
  uint64_t body_bytes = 0;  // written to the file (status 200)
  std::string text;         // the body of any other status below 400
  std::optional<std::string> header(std::string_view name) const;
};

// POSTs `step` as "application/step" to `url`. A 200 body is written to
// `tmpPath`, which is created for it (also when the body is empty). Errors
// carry their final text: "POST <url>: ..." when the exchange fails or the
// status is 400 or higher, "create <tmpPath>: ..." and "write GLB: ...".
// A failed call may leave a partial `tmpPath` behind; the caller removes it.
Result<ConvertReply> postForFile(const std::string& url, std::string_view step, const std::string& tmpPath);

// The client's text for a status of 400 or higher.
std::string statusErrorText(long status, const std::string& url);
// The same, followed by the service's own reason when its answer carried one
// ("…: STEP translation crashed: signal 11"): its first line, cut short.
std::string statusErrorText(long status, const std::string& url, std::string_view reason);

}  // namespace pf
