// Sign-off: the sidecar <mpn>.pinforge.json beside the chip's files and, with
// a chip library directory, a canonical <mpn>.pinforge.step baked by the
// conversion service. A bake that fails never fails the sign-off; only an
// unwritable sidecar does.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/version.h"

namespace pf {

// A sign-off record is a flat-ish object the page builds; anything nested
// deeper is not one, and would print as a huge sidecar.
inline constexpr size_t kSignoffMaxDepth = 32;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string utcTimestamp();
std::string utcTimestampAt(int64_t unixSeconds);

// The posted value with `mpn`, `source`, `source_type` (when known),
// `signed_at` and `pinforge_version` set by the server, and the members that
// only the server's answer may carry (`sidecar_path`, `step_path`, …) dropped;
// anything that is not an object is kept as it is.
Json signoffSidecar(Json posted, const std::optional<std::string>& source, const std::string& mpn,
                    const std::string& signedAt, const std::string& sourceType = "");

// The `bake_meta` of the bake request, from the sidecar value with defaults.
Json bakeMetaFrom(const Json& sidecar, const std::string& signedAt);

// TMPDIR when set and not empty, else "/tmp".
std::string tempDirectory();

struct SignoffInputs {
  std::optional<std::string> source;
  std::string source_type;  // "part-harvester", "local-file" or "upload"; written into the sidecar
  std::string mpn;          // the name the outputs take: <mpn>.pinforge.json and .pinforge.step
  std::optional<std::string> library_dir;
  // The STEP of the model on screen: the chip's own file (.step, .STEP, .stp …)
  // or the stored copy of an upload. This is what is baked.
  std::optional<std::string> model_step;
};

struct SignoffOutcome {
  std::string bake_status;
  std::string sidecar_path;
  bool step_baked = false;
  std::optional<std::string> step_path;
};

// The harvester's files a sign-off must never replace: the manifest, STEP
// models, footprints and the datasheet (our own ".pinforge.*" outputs aside).
bool isChipSourceFile(const std::string& path);

// Bakes the model's STEP (with a library directory) and writes the sidecar;
// the baked STEP appears only together with its sidecar. Errors: "write
// sidecar: <reason>", and "refusing ..." when the chip's name has control
// characters or the outputs would land on one of the chip's source files.
Result<SignoffOutcome> signOff(const Json& posted, const SignoffInputs& inputs);

// {"bake_status", "sidecar_path", "signed": true, "step_baked", "step_path"}
Json signoffRecord(const SignoffOutcome& outcome);

}  // namespace pf
