/*
 * Posts a STEP body and sorts the streamed answer by status: a 200 body goes to a file, other
 * bodies are kept as text. postForFile owns a Transfer that takeBody fills piece by piece, opening
 * the file at the first piece of a 200 body. Once a reply is there, the order of the tests decides
 * which error is reported: our own file error, then the HTTP status, then a broken transfer.
 */
#include "pipeline/conversion_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/json.h"

namespace pf {

std::optional<std::string> ConvertReply::header(std::string_view name) const { return findHeader(headers, name); }

std::string statusErrorText(long status, const std::string& url) {
  static const std::pair<long, const char*> kReasons[] = {
      {400, "Bad Request"},          {401, "Unauthorized"},         {403, "Forbidden"},
      {404, "Not Found"},            {405, "Method Not Allowed"},   {408, "Request Timeout"},
      {409, "Conflict"},             {410, "Gone"},                 {413, "Payload Too Large"},
      {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"},     {502, "Bad Gateway"},
      {503, "Service Unavailable"},  {504, "Gateway Timeout"}};
  // A status that is not in the table keeps the bare number: 418 gives "(418)", while 404 gives
  // "(404 Not Found)".
  std::string code = std::to_string(status);
  for (const auto& [s, reason] : kReasons)
    if (s == status) code += std::string(" ") + reason;
  const char* kind = status < 500 ? "client" : "server";
  return std::string("HTTP status ") + kind + " error (" + code + ") for url (" + url + ")";
}

// With 503 and the reason {"error":"busy"}, the line is the JSON text itself until the parsed
// member replaces it, so the result ends in ": busy".
std::string statusErrorText(long status, const std::string& url, std::string_view reason) {
  std::string line = trim(reason.substr(0, reason.find('\n')));
  if (line.size() > 300) line = line.substr(0, 300) + "…";
  // A JSON error answer says it in its "error" member.
  if (auto parsed = parseJson(reason); parsed && parsed->is_object())
    if (auto e = stringMember(*parsed, "error")) line = trim(e->substr(0, 300));
  const std::string text = statusErrorText(status, url);
  return line.empty() ? text : text + ": " + line;
}

namespace {

struct Transfer {
  const std::string* tmpPath = nullptr;
  int fd = -1;
  ConvertReply reply;
  std::string localError;  // set when we stopped the transfer ourselves

  bool openFile() {
    fd = ::open(tmpPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) return true;
    localError = "create " + *tmpPath + ": " + systemErrorText(errno);
    return false;
  }

  bool writeAll(const char* data, size_t len) {
    // A write may take only part of the data, so the loop advances by what was accepted;
    // body_bytes counts just those bytes.
    while (len > 0) {
      ssize_t n = ::write(fd, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        localError = "write GLB: " + systemErrorText(errno);
        return false;
      }
      data += n;
      len -= static_cast<size_t>(n);
      reply.body_bytes += static_cast<uint64_t>(n);
    }
    return true;
  }
};

// One piece of the answer's body, under the status it came with; false stops the transfer.
bool takeBody(Transfer& t, std::string_view piece, long status) {
  // The piece that would pass 4096 bytes is dropped whole and stops the transfer without setting
  // localError: 4000 bytes held and 200 more arriving leaves 4000.
  if (status >= 400) {
    // Kept only to pass on the service's own reason for refusing a file.
    if (t.reply.text.size() + piece.size() > 4096) return false;
    t.reply.text.append(piece);
    return true;
  }
  if (status != 200) {
    t.reply.text.append(piece);
    return true;
  }
  if (t.fd < 0 && !t.openFile()) return false;
  return t.writeAll(piece.data(), piece.size());
}

}  // namespace

Result<ConvertReply> postForFile(const std::string& url, std::string_view step, const std::string& tmpPath) {
  const std::string prefix = "POST " + url + ": ";

  Transfer t;
  t.tmpPath = &tmpPath;
  auto sent = httpPostStreamed(url, step, {{"Content-Type", "application/step"}}, kServiceTimeoutMs,
                               [&t](std::string_view piece, long status) { return takeBody(t, piece, status); });
  if (!sent) return fail(prefix + sent.message());
  const long status = sent->status;
  const std::string& curlText = sent->error;
  t.reply.status = status;
  t.reply.headers = std::move(sent->headers);

  auto closeFile = [&]() -> bool {
    if (t.fd < 0) return true;
    int rc = ::close(t.fd);
    t.fd = -1;
    return rc == 0;
  };

  // Tested first because stopping the transfer ourselves also leaves it incomplete, and the file
  // error is the real cause.
  if (!t.localError.empty()) {
    closeFile();
    return fail(t.localError);
  }
  // Must come before the completeness test: takeBody cuts off a long error body on purpose, and
  // the status still has to be reported.
  if (status >= 400) {
    closeFile();
    // The service says why it could not read the STEP; that is the message.
    std::string reason = trim(t.reply.text);
    if (status == 422 && startsWith(reason, "STEP read failed")) return fail(reason);
    return fail(prefix + statusErrorText(status, url, reason));
  }
  if (!sent->complete) {
    closeFile();
    // Once a 200 has arrived the failure belongs to reading its body.
    if (status == 200) return fail("write GLB: " + curlText);
    if (status != 0) {
      t.reply.text.clear();  // the body could not be read whole
      return t.reply;
    }
    return fail(prefix + "error sending request for url (" + url + "): " + curlText);
  }
  if (status == 200) {
    // If no piece arrived, takeBody never opened the file, so it is created here.
    if (t.fd < 0 && !t.openFile()) return fail(t.localError);
    // The close is checked because a delayed write error may show only now.
    if (!closeFile()) return fail("write GLB: " + systemErrorText(errno));
  }
  return t.reply;
}

}  // namespace pf
