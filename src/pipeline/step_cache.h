// STEP → GLB through the conversion service, with an on-disk cache keyed by
// the SHA-256 of the STEP bytes. Entries are never refreshed or evicted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace pf {

struct ConversionResult {
  std::string glb_path;
  uint64_t glb_size_bytes = 0;
  uint32_t meshes = 0;
  uint32_t nodes = 0;
  uint64_t duration_ms = 0;
  Json materials = Json::array();
  bool cache_hit = false;
};

// The cache directory's files for one content key K: K.glb, K.materials.json,
// K.step-meta.json, and K.glb.tmp-<pid>-<n> while a download runs.
struct StepCache {
  std::string dir;
  std::string glbPath(const std::string& key) const;
  std::string materialsPath(const std::string& key) const;
  std::string stepMetaPath(const std::string& key) const;
  // K.step: the STEP itself, kept for an upload so that it can be baked later.
  std::string stepPath(const std::string& key) const;
  // Unique per call, so overlapping conversions of one content never share it.
  std::string tempGlbPath(const std::string& key) const;
};

// NARVO_STEP_CACHE when set and valid UTF-8 (even empty), else
// "/tmp/narvo-pinforge-cache". Read on every call.
std::string cacheDir();

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string contentKey(std::string_view bytes);

// Optional "+", then decimal digits only, fitting 32 bits; anything else is 0.
uint32_t parseCountHeader(const std::optional<std::string>& text);

struct GlbCounts {
  uint32_t meshes = 0;
  uint32_t nodes = 0;
  // The step metadata our conversion service puts in the GLB's top-level
  // extras ("narvo_step_meta"); null when the GLB carries none.
  Json step_meta = nullptr;
};

// The mesh and node counts of a binary glTF 2 file whose header is whole
// (magic, version, total length equal to the file size, a JSON chunk that
// parses); nullopt for anything else.
std::optional<GlbCounts> inspectGlb(const std::string& path);

// Creates cacheDir with its parents and removes temporary files older than
// an hour; "create cache dir <dir>: <reason>".
Result<StepCache> openStepCache();

// Keeps a copy of uploaded STEP bytes as K.step in the cache; answers its path.
Result<std::string> keepStep(std::string_view step);

// A hit answers from the cache without any network access; a miss asks the
// conversion service and stores its answer.
Result<ConversionResult> convertStep(std::string_view step);

}  // namespace pf
