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

namespace pf {

inline constexpr const char* kPinforgeVersion = "0.1.0";

// A sign-off record is a flat-ish object the page builds; anything nested
// deeper is not one, and would print as a huge sidecar.
inline constexpr size_t kSignoffMaxDepth = 32;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string utcTimestamp();
std::string utcTimestampAt(int64_t unixSeconds);

// The posted value with `mpn`, `source`, `signed_at` and `pinforge_version`
// set by the server; anything that is not an object is kept as it is.
// `mpn` is the chip's stem of `source` ("unknown" without a source).
Json signoffSidecar(Json posted, const std::optional<std::string>& source, const std::string& mpn,
                    const std::string& signedAt);

// The `bake_meta` of the bake request, from the sidecar value with defaults.
Json bakeMetaFrom(const Json& sidecar, const std::string& signedAt);

// TMPDIR when set and not empty, else "/tmp".
std::string tempDirectory();

struct SignoffInputs {
  std::optional<std::string> source;
  std::string mpn;  // chipStem of `source`, or of "unknown" without one
  std::optional<std::string> library_dir;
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

// Bakes (with a library directory) and writes the sidecar. Errors: "write
// sidecar: <reason>", and "refusing ..." when the chip's name has control
// characters or the outputs would land on one of the chip's source files.
Result<SignoffOutcome> signOff(const Json& posted, const SignoffInputs& inputs);

// {"bake_status", "sidecar_path", "signed": true, "step_baked", "step_path"}
Json signoffRecord(const SignoffOutcome& outcome);

}  // namespace pf
