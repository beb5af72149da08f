#include "pipeline/step_cache.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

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

Result<StepCache> openStepCache() {
  StepCache cache{cacheDir()};
  std::error_code ec;
  std::filesystem::create_directories(cache.dir, ec);
  if (ec) return fail("create cache dir " + cache.dir + ": " + systemErrorText(ec.value()));
  return cache;
}

namespace {

Json materialsFromFile(const std::string& path) {
  auto text = readFile(path);
  if (!text) return Json::array();
  auto value = parseJson(*text);
  return value ? *value : Json::array();
}

ConversionResult hit(const StepCache& cache, const std::string& key) {
  ConversionResult r;
  r.glb_path = cache.glbPath(key);
  std::error_code ec;
  auto size = std::filesystem::file_size(r.glb_path, ec);
  r.glb_size_bytes = ec ? 0 : size;
  r.materials = materialsFromFile(cache.materialsPath(key));
  r.cache_hit = true;
  return r;
}

}  // namespace

Result<ConversionResult> convertStep(std::string_view step) {
  auto cache = openStepCache();
  if (!cache) return cache.error();
  const std::string key = contentKey(step);
  const std::string glb = cache->glbPath(key);

  struct stat st;
  if (::stat(glb.c_str(), &st) == 0) return hit(*cache, key);

  ServiceBase service = resolveConversionService();
  const std::string url = service.url + "/convert";
  if (!service.start_error.empty()) return fail("POST " + url + ": " + service.start_error);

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

  std::filesystem::rename(tmp, glb, ec);
  if (ec) {
    std::string reason = systemErrorText(ec.value());
    dropTemp();
    return fail("rename " + tmp + ": " + reason);
  }
  // The GLB is the entry; the materials file is a companion whose loss is tolerated.
  (void)writeFileAtomic(cache->materialsPath(key), materialsText);
  return r;
}

}  // namespace pf
