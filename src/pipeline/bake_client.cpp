#include "pipeline/bake_client.h"

#include <curl/curl.h>

#include "common/digest.h"
#include "pipeline/conversion_client.h"
#include "pipeline/service_base.h"

namespace pf {

namespace {

struct CappedBody {
  std::string bytes;
  size_t limit = 0;
  bool overflow = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<CappedBody*>(user);
  size_t len = size * count;
  if (body->bytes.size() + len > body->limit) {
    body->overflow = true;
    return 0;  // stops the transfer
  }
  body->bytes.append(data, len);
  return len;
}

struct CappedReply {
  long status = 0;
  std::string body;
  std::string read_error;  // set when the status arrived but the body did not
};

// One JSON POST whose answer body is held in memory up to `limit` bytes.
Result<CappedReply> postJsonCapped(const std::string& url, const std::string& json, long timeoutMs, size_t limit) {
  initCurlOnce();
  CURL* c = curl_easy_init();
  if (c == nullptr) return fail("curl_easy_init failed");
  CappedBody body;
  body.limit = limit;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = applyCurlDefaults(c, url, {{"Content-Type", "application/json"}}, errbuf, nullptr).headers;
  setCurlPostBody(c, json);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  CURLcode code = curl_easy_perform(c);
  CappedReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  std::string curlText = errbuf[0] ? errbuf : curl_easy_strerror(code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (code != CURLE_OK && reply.status == 0)
    return fail("error sending request for url (" + url + "): " + curlText);
  if (body.overflow)
    reply.read_error = "the answer is larger than " + std::to_string(limit) + " bytes";
  else if (code != CURLE_OK)
    reply.read_error = curlText;
  reply.body = std::move(body.bytes);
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
  if (reply->status == 404) return std::optional<std::string>();
  if (reply->status >= 400) return fail("POST " + url + ": " + statusErrorText(reply->status, url, reply->body));
  if (reply->status != 200) return fail("/bake non-200: " + (reply->read_error.empty() ? reply->body : ""));
  if (!reply->read_error.empty()) return fail("read body: " + reply->read_error);
  return std::optional<std::string>(std::move(reply->body));
}

}  // namespace pf
