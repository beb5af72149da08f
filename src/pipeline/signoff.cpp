/*
 * Signs off a chip by writing a JSON sidecar and, when a library directory is given, a baked STEP
 * next to it. signOff checks the target names, builds the sidecar value, bakes from that same
 * value, writes temporary files and renames them, sidecar first. Bake trouble travels as text in
 * bake_status, while sidecar trouble ends the call with an error. signoffRecord then turns the
 * outcome into the JSON answer.
 */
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

// Either bytes is set and status is empty, or bytes is missing and status says why. After a
// successful bake signOff supplies the status itself, since only it knows whether the file reached
// its place.
struct BakeOutcome {
  std::string status;
  std::optional<std::string> bytes;  // the baked STEP, not yet written
};

// Bakes the STEP of the model on screen: the chip's own file in whatever name
// it has, or an upload's copy.
BakeOutcome bake(const std::optional<std::string>& modelStep, const Json& sidecar) {
  if (!modelStep) return {"nothing baked: the model on screen has no STEP file on this server", std::nullopt};
  auto bytes = readChipFile(*modelStep);
  if (!bytes) return {"nothing baked: read " + *modelStep + ": " + bytes.message(), std::nullopt};
  auto baked = bakeStep(*bytes, bakeMetaFrom(sidecar, utcTimestamp()));
  if (!baked) return {"bake error: " + baked.message() + " — JSON sidecar still written", std::nullopt};
  // Two layers of failure: the outer result is a failed request, the inner empty value an endpoint
  // that answered 404.
  if (!baked->has_value())
    return {"service-meshcast /bake not deployed yet (404) — JSON sidecar still written", std::nullopt};
  return {"", std::move(**baked)};
}

// The error code is dropped because callers are already reporting the failure that led here.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

bool isChipSourceFile(const std::string& path) {
  // Lower-cased first, so PART.STEP is protected just like part.step.
  std::string name = toLower(std::filesystem::path(path).filename().string());
  if (name == "info.json") return true;
  // Must come before the extension loop: "x.pinforge.step" also ends in ".step" and would
  // otherwise count as a source file, making signOff refuse its own output.
  if (endsWith(name, ".pinforge.json") || endsWith(name, ".pinforge.step")) return false;
  for (const char* ext : {".step", ".stp", ".kicad_mod", ".lbr", ".pcblib", ".intlib", ".pdf"})
    if (endsWith(name, ext)) return true;
  return false;
}

std::string utcTimestampAt(int64_t unixSeconds) {
  std::time_t t = unixSeconds < 0 ? 0 : static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, so concurrent requests share no buffer. It returns
  // null when the year does not fit an int.
  if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00Z";
  char text[80];  // room for any int the format could print
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string utcTimestamp() { return utcTimestampAt(static_cast<int64_t>(nowMs() / 1000)); }

Json signoffSidecar(Json posted, const std::optional<std::string>& source, const std::string& mpn,
                    const std::string& signedAt, const std::string& sourceType) {
  // Members can be erased and set only on an object, so any other value leaves before the edits
  // below.
  if (!posted.is_object()) return posted;
  // Where the files went is the server's answer, never the client's word.
  for (const char* key : {"sidecar_path", "step_path", "step_baked", "bake_status", "signed", "replace_chip_files",
                          "source_type"})
    posted.erase(key);
  posted["mpn"] = mpn;
  posted["source"] = source.value_or("unknown");
  // The posted source_type was erased above, so with an empty argument the sidecar has none at all
  // rather than the client's.
  if (!sourceType.empty()) posted["source_type"] = sourceType;
  posted["signed_at"] = signedAt;
  posted["pinforge_version"] = kPinforgeVersion;
  return posted;
}

// Some names change on the way: the sidecar's applied_unit_scale becomes applied_scale, and
// pin1_chip becomes pin1_marker. An absent member gets a neutral default, such as scale 1.0 and
// translation 0, 0, 0, so a bare sidecar still yields a complete request.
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
  // Without a library directory the sidecar goes to the temporary directory and the bake below is
  // skipped, leaving bake_status empty.
  const std::string dir = inputs.library_dir.value_or(tempDirectory());
  SignoffOutcome outcome;
  outcome.sidecar_path = chipFilePath(dir, mpn, ".pinforge.json");
  const std::string bakedPath = chipFilePath(dir, mpn, ".pinforge.step");
  // Both names are checked before anything is baked or written, so a refusal leaves the disk as it
  // was.
  for (const std::string& target : {outcome.sidecar_path, bakedPath})
    if (isChipSourceFile(target)) return fail("refusing to overwrite " + target);
  Json sidecar = signoffSidecar(posted, inputs.source, mpn, utcTimestamp(), inputs.source_type);

  // Both files are written beside their targets first and renamed only once
  // both are whole: a sign-off that fails leaves no baked STEP behind, which
  // downstream tools would take for a signed-off one.
  std::optional<std::string> bakedTemp;
  if (inputs.library_dir) {
    BakeOutcome b = bake(inputs.model_step, sidecar);
    outcome.bake_status = std::move(b.status);
    if (b.bytes) {
      auto tmp = writeTempBeside(bakedPath, *b.bytes);
      // bakedTemp is set only once the bytes are on disk; while it is empty, the later rename and
      // clean-up steps pass the STEP by.
      if (tmp) bakedTemp = tmp->string();
      else outcome.bake_status = "bake produced bytes but write failed: " + tmp.message();
    }
  }
  auto sidecarTemp = writeTempBeside(outcome.sidecar_path, prettyJson(sidecar));
  if (!sidecarTemp) {
    if (bakedTemp) removeQuietly(*bakedTemp);
    return fail("write sidecar: " + sidecarTemp.message());
  }
  std::error_code ec;
  // The sidecar is renamed first. If this fails, both temporaries go and no baked STEP appears; in
  // the other order a STEP could be left without its sidecar.
  std::filesystem::rename(*sidecarTemp, outcome.sidecar_path, ec);
  if (ec) {
    removeQuietly(sidecarTemp->string());
    if (bakedTemp) removeQuietly(*bakedTemp);
    return fail("write sidecar: " + systemErrorText(ec.value()));
  }
  if (bakedTemp) {
    // From here the sign-off stands. A failed rename costs only the baked STEP and shows up in
    // bake_status, with step_baked still false.
    std::filesystem::rename(*bakedTemp, bakedPath, ec);
    if (ec) {
      removeQuietly(*bakedTemp);
      outcome.bake_status = "bake produced bytes but write failed: " + systemErrorText(ec.value());
    } else {
      outcome.bake_status = "baked to " + bakedPath;
      outcome.step_baked = true;
      outcome.step_path = bakedPath;
    }
  }
  return outcome;
}

Json signoffRecord(const SignoffOutcome& outcome) {
  // The "signed" member is constant because an outcome exists only once the sidecar is in place.
  return Json{{"bake_status", outcome.bake_status},
              {"sidecar_path", outcome.sidecar_path},
              {"signed", true},
              {"step_baked", outcome.step_baked},
              {"step_path", outcome.step_path ? Json(*outcome.step_path) : Json(nullptr)}};
}

}  // namespace pf
