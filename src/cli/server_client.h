// The command line's side of the evaluation bridge: post a snippet to the
// running server, wait for the page to run it, return its result.
#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace pf::cli {

std::string serverBase(uint16_t port);  // "http://127.0.0.1:<port>"

Result<Json> evalOnPage(const std::string& code, uint64_t timeout_secs, uint16_t port, bool quiet);

// Shortest decimal text of a finite number, never in exponent form.
std::string decimalText(double value);

// Standard base64 in groups of four; blanks dropped; a short tail group ignored.
Result<std::string> decodeScreenshotBase64(std::string_view text);

}  // namespace pf::cli
