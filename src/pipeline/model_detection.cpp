/*
 * Finds a model's detection metadata by trying sources from cheapest to dearest and stopping at
 * the first that answers. The GLB on screen comes first, then the cached GLB for the STEP's
 * content key, then the service through fetchStepMeta. All steps fill one DetectionLookup, whose
 * error stays empty on success.
 */
#include "pipeline/model_detection.h"

#include <chrono>
#include <thread>

#include "pipeline/step_cache.h"
#include "pipeline/step_meta.h"

namespace pf {

namespace {

// True when the GLB at `path` carries step metadata; `out` then holds it.
bool fromGlb(const std::string& path, DetectionLookup& out) {
  auto glb = inspectGlb(path);
  if (!glb || !glb->step_meta.is_object()) return false;
  out.meta = glb->step_meta;
  // Moved only after step_meta has been copied out of it.
  out.glb = std::move(glb);
  out.glb_path = path;
  return true;
}

}  // namespace

Json DetectionLookup::detection() const {
  const Json* d = member(meta, "detection");
  return d ? *d : Json(nullptr);
}

DetectionLookup lookupDetection(const std::optional<std::string>& shownGlb,
                                const std::function<Result<std::string>()>& readStep) {
  DetectionLookup out;
  if (shownGlb && fromGlb(*shownGlb, out)) return out;
  auto bytes = readStep();
  if (!bytes) {
    out.error = bytes.message();
    return out;
  }
  out.step_bytes = bytes->size();
  if (auto cache = openStepCache(); cache && fromGlb(cache->glbPath(contentKey(*bytes)), out)) return out;
  // Failures on attempts 0 and 1 wait 300 and 600 ms; a third is final.
  for (int attempt = 0;; ++attempt) {
    auto fetched = fetchStepMeta(*bytes, "detection");
    // A successful reply holding no value is fetchStepMeta's 404, which repeating would not
    // change.
    if (fetched && !fetched->has_value()) {
      out.service_missing = true;
      out.error = "service-meshcast /step-meta not deployed";
      return out;
    }
    if (fetched) {
      out.meta = std::move(**fetched);
      return out;
    }
    if (attempt >= 2 || fetched.message().find("client error") != std::string::npos ||
        fetched.message().find("STEP read failed") != std::string::npos) {
      out.error = "detection failed: " + fetched.message();
      return out;
    }
    out.retries.push_back(fetched.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(300 * (attempt + 1)));
  }
}

}  // namespace pf
