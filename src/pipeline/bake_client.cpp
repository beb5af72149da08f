/*
 * Sends a STEP and its bake metadata to the conversion service as one JSON POST and returns the
 * baked STEP. bakeStep resolves the service, builds the request and passes it to postJsonCapped,
 * which collects the answer under a size limit. It then sorts the outcome by status before it
 * looks at body errors.
 */
#include "pipeline/bake_client.h"

#include "common/digest.h"
#include "common/http_client.h"
#include "pipeline/conversion_client.h"
#include "pipeline/service_base.h"

namespace pf {

namespace {

struct CappedReply {
  long status = 0;
  std::string body;
  std::string read_error;  // set when the status arrived but the body did not
};

// One JSON POST whose answer body is held in memory up to `limit` bytes.
Result<CappedReply> postJsonCapped(const std::string& url, const std::string& json, long timeoutMs, size_t limit) {
  CappedReply reply;
  // Records that the limit stopped the transfer, so the size message takes precedence over
  // whatever error the transfer itself reports.
  bool overflow = false;
  auto sent = httpPostStreamed(url, json, {{"Content-Type", "application/json"}}, timeoutMs,
                               [&](std::string_view piece, long) {
                                 // Tested before appending, so the body never exceeds the limit:
                                 // with a limit of 10 and 8 bytes held, a piece of 3 is refused
                                 // whole. An answer of exactly the limit is accepted.
                                 if (reply.body.size() + piece.size() > limit) {
                                   overflow = true;
                                   return false;  // stops the transfer
                                 }
                                 reply.body.append(piece);
                                 return true;
                               });
  if (!sent) return fail(sent.message());
  reply.status = sent->status;
  // Without a status there is nothing to interpret, so the call fails. Once a status has arrived,
  // a broken body goes into read_error and the caller can still act on the status.
  if (!sent->complete && reply.status == 0)
    return fail("error sending request for url (" + url + "): " + sent->error);
  if (overflow)
    reply.read_error = "the answer is larger than " + std::to_string(limit) + " bytes";
  else if (!sent->complete)
    reply.read_error = sent->error;
  return reply;
}

}  // namespace

Json bakeRequest(std::string_view step, const Json& bakeMeta) {
  return Json{{"bake_meta", bakeMeta}, {"step_b64", base64Encode(step)}};
}

Result<std::optional<std::string>> bakeStep(std::string_view step, const Json& bakeMeta, size_t maxBytes) {
  ServiceBase service = resolveConversionService();
  const std::string url = service.url + "/bake";
  // Nothing listens at the fallback address: its URL would only mislead.
  if (!service.start_error.empty()) return fail(service.start_error);
  auto reply = postJsonCapped(url, compactJson(bakeRequest(step, bakeMeta)), kServiceTimeoutMs, maxBytes);
  if (!reply) return fail("POST " + url + ": " + reply.message());
  // Must precede the check for 400 and above, which would turn a missing endpoint into an error.
  if (reply->status == 404) return std::optional<std::string>();
  if (reply->status >= 400) return fail("POST " + url + ": " + statusErrorText(reply->status, url, reply->body));
  if (reply->status != 200) return fail("/bake non-200: " + (reply->read_error.empty() ? reply->body : ""));
  // Comes after the status checks so that an error status is reported first; a 200 with an
  // incomplete body is refused here.
  if (!reply->read_error.empty()) return fail("read body: " + reply->read_error);
  return std::optional<std::string>(std::move(reply->body));
}

}  // namespace pf
