// The rules that judge a chip's 3D model against its manifest and its
// footprints, on typed records: the unit-scale negotiation, the body size,
// pad geometry, pins over pads and the pin-1 corners. `detect` runs them
// headless over chip directories, and the server runs the same function for
// the chip open in the page, so both give the same verdicts from one home.
// Library rules: this folder may use common/ and footprint/, never server/
// or cli/.
//
// Each check is {id, status, expected, found, detail}; status is "pass",
// "warn", "fail" or "skip". A check about one footprint source carries the
// source after a colon ("pins_over_pads:kicad").
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks/detection.h"
#include "common/json.h"
#include "footprint/footprint_model.h"

namespace pf::checks {

struct Check {
  std::string id;
  std::string status;
  Json expected = nullptr;
  Json found = nullptr;
  std::string detail;
};

Json toJson(const Check& c);

// One footprint source: its key ("kicad", "fusion", "altium", "datasheet",
// "stock") and its document; `error` set when it could not be read at all.
struct FootprintSource {
  std::string name;
  FootprintDocument doc;
  std::string error;
};

// A chip's own sources keyed as the source assembly keys them, listed in the
// order their checks come: kicad, fusion, altium, datasheet, those present.
// `detect` and the server list them through this, so their answers line up;
// a stock footprint, when there is one, goes after them.
std::vector<FootprintSource> sourcesInCheckOrder(const std::map<std::string, FootprintDocument>& byKey);

// What the user decided in the page. `detect` runs without any: the unit
// rescale is then negotiated from the manifest's body size, and pin 1 is
// where the model's marker is.
struct UserChoices {
  std::optional<double> rescale;           // the chosen unit rescale factor (1/25.4 for a model in inches)
  std::optional<std::string> pin1_corner;  // the corner the user put pin 1 in ("NW", "SE", …)
  // Model parts the user marked decorative; they do not change these
  // checks, but the sign-off gates read them from here.
  std::vector<std::string> decorative_names;
};

// Every check for one chip, in a fixed order: the chip's own checks
// (pin_count, body_size, up_axis, pitch, exposed_pad) and then each source's
// (footprint, pin_count, pins_over_pads, pin1) in the order given. `spec` is
// the manifest (null when absent), `detection` the parsed step metadata.
// One entry point for `detect` and for the server's checks of the open chip,
// so that the command line and the page can never disagree on a verdict;
// the user's choices are the only inputs the page adds.
std::vector<Check> runChecks(const Json& spec, const Detection& detection, const std::vector<FootprintSource>& sources,
                             const UserChoices& choices = {});

// The unit rescale the checks apply: the user's choice, else the one the body
// size negotiates from the manifest, else 1.
double unitRescale(const Json& spec, const Detection& detection, const UserChoices& choices = {});

// One source's checks alone, under the unit rescale runChecks applies: the
// page also lays a source `detect` does not check (the datasheet
// extraction's pads) under the model.
std::vector<Check> checksOfSource(const Json& spec, const Detection& detection, const FootprintSource& source,
                                  const UserChoices& choices = {});

// "fail" if any check fails, else "warn" if any warns, else "pass".
std::string overallStatus(const std::vector<Check>& checks);

}  // namespace pf::checks
