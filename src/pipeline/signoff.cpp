#include "pipeline/signoff.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/files.h"
#include "pipeline/bake_client.h"
#include "pipeline/chip_files.h"

namespace pf {

namespace {

Json memberOr(const Json& object, std::string_view key, Json fallback) {
  const Json* m = member(object, key);
  return m ? *m : fallback;
}

struct BakeOutcome {
  std::string status;
  bool baked = false;
  std::optional<std::string> path;
};

// The chip's own STEP: <mpn>.step, else <mpn>.STEP, as the harvester names it.
std::optional<std::string> bakeInput(const std::string& libraryDir, const std::string& mpn) {
  for (const char* ext : {".step", ".STEP"}) {
    std::string path = chipFilePath(libraryDir, mpn, ext);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return std::nullopt;
}

BakeOutcome bake(const std::string& libraryDir, const std::string& mpn, const Json& sidecar,
                 const std::string& bakedPath) {
  auto input = bakeInput(libraryDir, mpn);
  if (!input) return {};
  auto bytes = readFile(*input);
  if (!bytes) return {};
  auto baked = bakeStep(*bytes, bakeMetaFrom(sidecar, utcTimestamp()));
  if (!baked) return {"bake error: " + baked.message() + " — JSON sidecar still written", false, std::nullopt};
  if (!baked->has_value())
    return {"service-meshcast /bake not deployed yet (404) — JSON sidecar still written", false, std::nullopt};
  auto written = writeFileAtomic(bakedPath, **baked);
  if (!written) return {"bake produced bytes but write failed: " + written.message(), false, std::nullopt};
  return {"baked to " + bakedPath, true, bakedPath};
}

}  // namespace

bool isChipSourceFile(const std::string& path) {
  std::string name = toLower(std::filesystem::path(path).filename().string());
  if (name == "info.json") return true;
  if (endsWith(name, ".pinforge.json") || endsWith(name, ".pinforge.step")) return false;
  for (const char* ext : {".step", ".stp", ".kicad_mod", ".lbr", ".pcblib", ".intlib", ".pdf"})
    if (endsWith(name, ext)) return true;
  return false;
}

std::string utcTimestampAt(int64_t unixSeconds) {
  std::time_t t = unixSeconds < 0 ? 0 : static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00Z";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string utcTimestamp() { return utcTimestampAt(static_cast<int64_t>(nowMs() / 1000)); }

Json signoffSidecar(Json posted, const std::optional<std::string>& source, const std::string& mpn,
                    const std::string& signedAt) {
  if (!posted.is_object()) return posted;
  posted["mpn"] = mpn;
  posted["source"] = source.value_or("unknown");
  posted["signed_at"] = signedAt;
  posted["pinforge_version"] = kPinforgeVersion;
  return posted;
}

Json bakeMetaFrom(const Json& sidecar, const std::string& signedAt) {
  return Json{
      {"applied_scale", memberOr(sidecar, "applied_unit_scale", 1.0)},
      {"applied_translation_mm", memberOr(sidecar, "applied_translation_mm", Json::array({0.0, 0.0, 0.0}))},
      {"applied_rotation", memberOr(sidecar, "applied_rotation", Json::object())},
      {"role_tags", memberOr(sidecar, "role_tags", Json::array())},
      {"pin1_marker", memberOr(sidecar, "pin1_chip", nullptr)},
      {"decorative_product_names", memberOr(sidecar, "decorative_product_names", Json::array())},
      {"signoff_metadata",
       Json{{"pinforge_version", kPinforgeVersion},
            {"signed_at", signedAt},
            {"spec", memberOr(sidecar, "spec", nullptr)}}},
  };
}

std::string tempDirectory() {
  const char* v = std::getenv("TMPDIR");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string("/tmp");
}

Result<SignoffOutcome> signOff(const Json& posted, const SignoffInputs& inputs) {
  const std::string& mpn = inputs.mpn;
  // A control character (above all a NUL, which ends the path the system
  // sees) could make the sidecar's name land on the chip's own files.
  for (unsigned char c : mpn)
    if (c < 0x20 || c == 0x7f) return fail("refusing to sign off a chip name with control characters");
  const std::string dir = inputs.library_dir.value_or(tempDirectory());
  SignoffOutcome outcome;
  outcome.sidecar_path = chipFilePath(dir, mpn, ".pinforge.json");
  const std::string bakedPath = chipFilePath(dir, mpn, ".pinforge.step");
  for (const std::string& target : {outcome.sidecar_path, bakedPath})
    if (isChipSourceFile(target)) return fail("refusing to overwrite " + target);
  Json sidecar = signoffSidecar(posted, inputs.source, mpn, utcTimestamp());

  if (inputs.library_dir) {
    BakeOutcome b = bake(*inputs.library_dir, mpn, sidecar, bakedPath);
    outcome.bake_status = std::move(b.status);
    outcome.step_baked = b.baked;
    outcome.step_path = std::move(b.path);
  }
  auto written = writeFileAtomic(outcome.sidecar_path, prettyJson(sidecar));
  if (!written) return fail("write sidecar: " + written.message());
  return outcome;
}

Json signoffRecord(const SignoffOutcome& outcome) {
  return Json{{"bake_status", outcome.bake_status},
              {"sidecar_path", outcome.sidecar_path},
              {"signed", true},
              {"step_baked", outcome.step_baked},
              {"step_path", outcome.step_path ? Json(*outcome.step_path) : Json(nullptr)}};
}

}  // namespace pf
