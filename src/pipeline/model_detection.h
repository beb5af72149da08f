// Where a model's B-rep detection comes from, for `detect` and the server's
// checks alike: a converted GLB carries it in its step metadata (the GLB the
// page was served, else the cache's for the STEP's bytes); otherwise
// narvo-meshcast reads the B-rep for it (/step-meta, meshing nothing). One
// function, so the page's verdicts and detect's rest on the same detection.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "pipeline/step_cache.h"

namespace pf {

struct DetectionLookup {
  Json meta = nullptr;   // the step metadata, an object when found
  std::string error;     // why there is none; empty when found
  bool service_missing = false;  // the service has no /step-meta (answered 404)
  std::vector<std::string> retries;  // failures that were tried again
  std::optional<GlbCounts> glb;      // the GLB the metadata came from, when one did
  std::string glb_path;
  size_t step_bytes = 0;             // the STEP's size, when it was read
  bool found() const { return error.empty(); }
  // The detection member, null when the metadata has none.
  Json detection() const;
};

// `shownGlb`: the GLB on screen, when there is one. `readStep` gives the STEP's
// bytes, read only when that GLB carries no metadata. A request that failed
// because a replica went away (behind a load balancer) is tried twice more; a
// STEP the service cannot read is not.
DetectionLookup lookupDetection(const std::optional<std::string>& shownGlb,
                                const std::function<Result<std::string>()>& readStep);

}  // namespace pf
