/*
 * Runs a snippet on the open page by way of the local server: the code is posted to /eval, the id
 * in the reply names the queued job, and that job is polled until it is done or the deadline
 * passes. Beside it stand two text helpers, one writing numbers without exponents and one turning
 * base64 back into bytes. No state is kept between calls.
 */
#include "cli/server_client.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "common/files.h"
#include "common/http_client.h"
#include "common/output.h"

namespace pf::cli {

std::string serverBase(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

namespace {

std::string describeReply(const HttpResponse& r) {
  return "HTTP status " + std::to_string(r.status) + (r.body.empty() ? "" : ": " + r.body);
}

}  // namespace

// An {error: …} object from the page comes back as an ordinary result, so callers must test for
// it. Unreachable and timeout failures are printed here; the other failures are only returned.
Result<Json> evalOnPage(const std::string& code, uint64_t timeout_secs, uint16_t port, bool quiet) {
  const std::string base = serverBase(port);
  auto posted = httpPost(base + "/eval", compactJson(Json{{"code", code}}), {{"Content-Type", "application/json"}},
                         10000);
  std::string transportError;
  if (!posted) transportError = posted.message();
  else if (posted->status >= 400) transportError = describeReply(*posted);
  if (!transportError.empty()) {
    printError("could not reach narvo-pinforge: " + transportError);
    printHint("start it first with `narvo-pinforge view <file.step>`");
    return fail("unreachable");
  }
  auto reply = parseJson(posted->body);
  if (!reply) return fail("server reply is not JSON: " + posted->body.substr(0, 200));
  auto id = stringMember(*reply, "id");
  if (!id) return fail("server returned no id: " + compactJson(*reply));
  if (!quiet) {
    std::string line = "queued " + *id + "\n";
    std::fputs(line.c_str(), stderr);
  }
  // The clock starts once the job is queued, so the time spent on the post does not count against
  // timeout_secs.
  const auto deadline = steadyDeadline(timeout_secs);
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Taken back, so that a page opened later does not run what nobody waits for.
      httpPost(base + "/eval/" + *id + "/withdraw", "", {}, 2000);
      printError("timeout waiting for result of " + *id);
      printHint("is the webview open and loaded?");
      return fail("timeout");
    }
    auto polled = httpGet(base + "/eval/" + *id, 10000);
    if (!polled) return fail(polled.message());
    auto status = parseJson(polled->body);
    if (!status) return fail("server reply is not JSON: " + polled->body.substr(0, 200));
    const Json* done = member(*status, "done");
    // Anything but a JSON true, a missing member included, means still running and leads to
    // another poll.
    if (done && done->is_boolean() && done->get<bool>()) {
      const Json* result = member(*status, "result");
      return result ? *result : Json(nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

std::string decimalText(double value) {
  // Fixed form writes every place: 1e300 takes 301 characters and 5e-324 takes 326, so 512 is
  // enough for a finite double.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

Result<std::string> decodeScreenshotBase64(std::string_view text) {
  // Drop ASCII and Unicode white space (UTF-8 encoded).
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) continue;
    auto rest = text.substr(i);
    static const std::string_view spaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                              "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    bool skipped = false;
    for (auto s : spaces)
      if (rest.substr(0, s.size()) == s) {
        // The loop's own ++i passes the last byte of the space, so one less is added here: a
        // three-byte space adds 2.
        i += s.size() - 1;
        skipped = true;
        break;
      }
    // U+2000..U+200A
    if (!skipped && rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
        static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
      i += 2;
      skipped = true;
    }
    if (!skipped) clean += text[i];
  }
  auto value = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t g = 0; g + 4 <= clean.size(); g += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char ch = clean[g + static_cast<size_t>(k)];
      // Each '=' stands for zero bits and drops one output byte: TWE= gives "Ma" and TQ== gives
      // "M".
      if (ch == '=') {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Within a group nothing but '=' may follow an '=', hence the test of pad before the lookup.
      if (pad > 0 || (v[k] = value(ch)) < 0) {
        // A character outside the alphabet, reported as one UTF-8 character.
        size_t start = g + static_cast<size_t>(k), len = 1;
        while (start + len < clean.size() && (static_cast<unsigned char>(clean[start + len]) & 0xC0) == 0x80) ++len;
        return fail("bad base64 char: " + clean.substr(start, len));
      }
    }
    // Four 6-bit values make three bytes: TWFu is 19, 22, 5, 46, which join to 0x4D616E, "Man".
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace pf::cli
