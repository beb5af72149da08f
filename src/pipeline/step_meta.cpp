#include "pipeline/step_meta.h"

#include "common/detection_revision.h"
#include "common/files.h"
#include "common/http_client.h"
#include "pipeline/conversion_client.h"
#include "pipeline/service_base.h"
#include "pipeline/step_cache.h"

namespace pf {

namespace {

// Like parseJson, but keeps the reason for the error text.
Result<Json> parseWithReason(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<std::optional<Json>> fetchStepMeta(std::string_view step, std::string_view requiredMember) {
  auto cache = openStepCache();
  if (!cache) return cache.error();
  const std::string file = cache->stepMetaPath(contentKey(step));
  if (auto text = readFile(file)) {
    const auto usable = [requiredMember](const Json& v) {
      if (requiredMember == "detection") return currentDetection(v);
      return requiredMember.empty() || member(v, requiredMember) != nullptr;
    };
    if (auto value = parseJson(*text); value && usable(*value))
      return std::optional<Json>(std::move(*value));
  }

  ServiceBase service = resolveConversionService();
  const std::string url = service.url + "/step-meta";
  // Nothing listens at the fallback address: its URL would only mislead.
  if (!service.start_error.empty()) return fail(service.start_error);
  auto reply = httpPost(url, std::string(step), {{"Content-Type", "application/step"}}, kServiceTimeoutMs);
  if (!reply) return fail("POST " + url + ": " + reply.message());
  if (reply->status == 404) return std::optional<Json>();
  if (reply->status >= 400) return fail("POST " + url + ": " + statusErrorText(reply->status, url, reply->body));
  if (reply->status != 200) return fail("service-meshcast /step-meta non-200: " + reply->body);

  // Cached before parsing: text that does not parse is kept but never answered
  // from the cache, so the next call asks the service again.
  (void)writeFileAtomic(file, reply->body);
  auto value = parseWithReason(reply->body);
  if (!value) return fail("parse: " + value.message());
  return std::optional<Json>(std::move(*value));
}

}  // namespace pf
