#include "pipeline/step_cache.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/detection_revision.h"
#include "common/digest.h"
#include "common/files.h"
#include "pipeline/conversion_client.h"
#include "pipeline/service_base.h"

namespace pf {

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string StepCache::glbPath(const std::string& key) const { return joinPath(dir, key + ".glb"); }
std::string StepCache::stepPath(const std::string& key) const { return joinPath(dir, key + ".step"); }
std::string StepCache::materialsPath(const std::string& key) const {
  return joinPath(dir, key + ".materials.json");
}
std::string StepCache::stepMetaPath(const std::string& key) const {
  return joinPath(dir, key + ".step-meta.json");
}
std::string StepCache::tempGlbPath(const std::string& key) const {
  static std::atomic<unsigned long> counter{0};
  return glbPath(key) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string cacheDir() {
  if (auto v = envText("NARVO_STEP_CACHE")) return *v;
  return "/tmp/narvo-pinforge-cache";
}

std::string contentKey(std::string_view bytes) { return sha256Hex(bytes); }

uint32_t parseCountHeader(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

namespace {

// A download that died leaves "<key>.glb.tmp-<pid>-<n>" behind; nothing will
// ever reuse it. An hour is far past any conversion still writing one.
void removeStaleTemporaries(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find(".tmp-") == std::string::npos) continue;
    std::error_code timeError;
    auto written = fs::last_write_time(it->path(), timeError);
    if (!timeError && written < cutoff) fs::remove(it->path(), timeError);
  }
}

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<GlbCounts> inspectGlb(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  unsigned char head[20];
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  std::string json;
  if (ok) {
    const uint32_t chunk = le32(head + 12);
    // Binary glTF 2: "glTF", version 2, the whole length, then a JSON chunk.
    ok = !ec && std::memcmp(head, "glTF", 4) == 0 && le32(head + 4) == 2 && le32(head + 8) == size &&
         le32(head + 16) == 0x4E4F534Au && chunk <= size - sizeof head;
    if (ok) {
      json.resize(chunk);
      ok = std::fread(json.data(), 1, chunk, f) == chunk;
    }
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  auto doc = parseJson(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  GlbCounts counts;
  // Counted as the service counts them for X-Meshes: one per primitive, so
  // that a hit reports what the miss reported.
  if (const Json* m = member(*doc, "meshes"); m && m->is_array())
    for (const Json& mesh : *m)
      if (const Json* prims = member(mesh, "primitives"); prims && prims->is_array())
        counts.meshes += static_cast<uint32_t>(prims->size());
  if (const Json* n = member(*doc, "nodes"); n && n->is_array()) counts.nodes = static_cast<uint32_t>(n->size());
  if (const Json* extras = member(*doc, "extras"))
    if (const Json* meta = member(*extras, "narvo_step_meta"); meta && meta->is_object()) counts.step_meta = *meta;
  return counts;
}

Result<StepCache> openStepCache() {
  StepCache cache{cacheDir()};
  std::error_code ec;
  std::filesystem::create_directories(cache.dir, ec);
  if (ec) return fail("create cache dir " + cache.dir + ": " + systemErrorText(ec.value()));
  removeStaleTemporaries(cache.dir);
  return cache;
}

namespace {

Json materialsFromFile(const std::string& path) {
  auto text = readFile(path);
  if (!text) return Json::array();
  auto value = parseJson(*text);
  return value ? *value : Json::array();
}

ConversionResult hit(const StepCache& cache, const std::string& key, const GlbCounts& counts) {
  ConversionResult r;
  r.glb_path = cache.glbPath(key);
  r.meshes = counts.meshes;
  r.nodes = counts.nodes;
  std::error_code ec;
  auto size = std::filesystem::file_size(r.glb_path, ec);
  r.glb_size_bytes = ec ? 0 : size;
  r.materials = materialsFromFile(cache.materialsPath(key));
  r.cache_hit = true;
  return r;
}

}  // namespace

Result<std::string> keepStep(std::string_view step) {
  auto cache = openStepCache();
  if (!cache) return cache.error();
  const std::string path = cache->stepPath(contentKey(step));
  // Named by its content: a file already there with the same size is this one.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == step.size() && !ec)
    return path;
  auto written = writeFileAtomic(path, step);
  if (!written) return fail("keep " + path + ": " + written.message());
  return path;
}

Result<ConversionResult> convertStep(std::string_view step) {
  auto cache = openStepCache();
  if (!cache) return cache.error();
  const std::string key = contentKey(step);
  const std::string glb = cache->glbPath(key);

  // Only a whole GLB is a hit; an empty, cut-short or foreign file in its
  // place is converted again and replaced.
  // A GLB whose embedded detection another revision of the rules wrote is stale.
  if (auto counts = inspectGlb(glb); counts && (counts->step_meta.is_null() || currentDetection(counts->step_meta)))
    return hit(*cache, key, *counts);

  ServiceBase service = resolveConversionService();
  const std::string url = service.url + "/convert";
  // Nothing listens at the fallback address: its URL would only mislead.
  if (!service.start_error.empty()) return fail(service.start_error);

  const std::string tmp = cache->tempGlbPath(key);
  auto reply = postForFile(url, step, tmp);
  std::error_code ec;
  auto dropTemp = [&] { std::filesystem::remove(tmp, ec); };
  if (!reply) {
    // Temporary names are unique per conversion; one left behind would never be reused.
    dropTemp();
    return reply.error();
  }
  if (reply->status != 200) {
    dropTemp();
    return fail("service-meshcast returned HTTP non-200: " + reply->text);
  }

  ConversionResult r;
  r.glb_path = glb;
  r.glb_size_bytes = reply->body_bytes;
  r.meshes = parseCountHeader(reply->header("X-Meshes"));
  r.nodes = parseCountHeader(reply->header("X-Nodes"));
  r.duration_ms = parseCountHeader(reply->header("X-Duration-Ms"));
  std::string materialsText = reply->header("X-Materials-Json").value_or("[]");
  auto materials = parseJson(materialsText);
  r.materials = materials ? *materials : Json::array();
  auto counts = inspectGlb(tmp);
  if (!counts) {
    dropTemp();
    return fail("service-meshcast returned no valid GLB (" + std::to_string(reply->body_bytes) + " bytes)");
  }
  // Step metadata that came inside the GLB is the K.step-meta.json entry
  // fetchStepMeta reads, so the STEP is not parsed a second time for it.
  if (counts->step_meta.is_object()) (void)writeFileAtomic(cache->stepMetaPath(key), compactJson(counts->step_meta));

  // The GLB is the entry and the materials file its companion: written first,
  // so that an entry, once visible, is never without its materials.
  (void)writeFileAtomic(cache->materialsPath(key), materialsText);
  std::filesystem::rename(tmp, glb, ec);
  if (ec) {
    std::string reason = systemErrorText(ec.value());
    dropTemp();
    return fail("rename " + tmp + ": " + reason);
  }
  return r;
}

}  // namespace pf
