/*
 * Runs the rules for one chip and collects their verdicts in a fixed order. The body size comes
 * before anything that measures a length, because it settles the unit rescale that the pitch and
 * the footprint sources then use. A check whose manifest value is absent is recorded as a skip, so
 * the list keeps its shape. The entry point for a single source works out the same factor on its
 * own and so agrees with the full run.
 */
#include "checks/checks.h"

#include <cmath>

#include "checks/body_scale.h"
#include "checks/check_text.h"
#include "checks/pins_over_pads.h"
#include "footprint/model_placement.h"

namespace pf::checks {

Json toJson(const Check& c) {
  return Json{{"id", c.id}, {"status", c.status}, {"expected", c.expected}, {"found", c.found}, {"detail", c.detail}};
}

namespace {

// The user's own rescale, when there is one, wins over the negotiated one.
double chosenFactor(double negotiated, const UserChoices& choices) {
  // A choice that is zero, negative or not finite is ignored as if none had been made.
  if (choices.rescale && std::isfinite(*choices.rescale) && *choices.rescale > 0) return *choices.rescale;
  return negotiated;
}

}  // namespace

std::vector<FootprintSource> sourcesInCheckOrder(const std::map<std::string, FootprintDocument>& byKey) {
  std::vector<FootprintSource> out;
  // Only these four keys are looked up; anything else in the map, a stock footprint included, has
  // to be appended by the caller.
  for (const char* name : {"kicad", "fusion", "altium", "datasheet"})
    if (auto it = byKey.find(name); it != byKey.end()) out.push_back({name, it->second, ""});
  return out;
}

std::vector<Check> runChecks(const Json& spec, const Detection& detection, const std::vector<FootprintSource>& sources,
                             const UserChoices& choices) {
  std::vector<Check> out;
  // Without a detection, this one failure is the whole result, so the overall status cannot come
  // out as a pass.
  if (!detection.present) {
    out.push_back(check("detection", "fail", nullptr, nullptr,
                        "the conversion service's step metadata carries no detection"));
    return out;
  }
  const size_t contacts = detection.contact_count;

  if (auto pins = finiteNumberAt(spec, "pin_count")) {
    const bool ok = static_cast<double>(contacts) == *pins;
    out.push_back(check("pin_count", ok ? "pass" : "fail", static_cast<int64_t>(*pins), contacts,
                        std::to_string(contacts) + " contacts on the model, the manifest says " + fmt(*pins, 0)));
  } else {
    out.push_back(check("pin_count", "skip", nullptr, contacts, "the manifest has no pin_count"));
  }

  // The unit rescale chosen here applies to every later length.
  double factor = 1.0;
  out.push_back(bodySizeCheck(spec, detection, factor));
  // The user's rescale replaces the factor only after the body check has been recorded, so that
  // check's verdict does not depend on the choice.
  factor = chosenFactor(factor, choices);

  const std::string& up = detection.up_axis;
  out.push_back(check("up_axis", up == "+Z" ? "pass" : "fail", "+Z", up,
                      up == "+Z" ? "the model stands Z up"
                                 : "the model's up axis is " + up +
                                       " (its thinnest body axis); the other checks ran on it turned Z up"));

  if (auto expected = finiteNumberAt(spec, "expected_pitch_mm")) {
    if (!detection.pitch) {
      out.push_back(check("pitch", "fail", *expected, nullptr, "fewer than two contacts: no pitch to measure"));
    } else {
      const double found = *detection.pitch * factor;
      // The tolerance is absolute and applies after the rescale: for an expected 1.27, a found
      // 1.30 passes and 1.35 fails.
      const bool ok = std::abs(found - *expected) <= 0.05;
      out.push_back(check("pitch", ok ? "pass" : "fail", *expected, round4(found),
                          "contact pitch " + fmt(found) + " mm, expected " + fmt(*expected) + " mm (±0.05)"));
    }
  } else {
    out.push_back(check("pitch", "skip", nullptr, nullptr, "the manifest has no expected_pitch_mm"));
  }

  const bool hasEp = detection.has_exposed_pad;
  if (const Json* want = member(spec, "has_ep"); want && want->is_boolean()) {
    const bool ok = want->get<bool>() == hasEp;
    out.push_back(check("exposed_pad", ok ? "pass" : "fail", want->get<bool>(), hasEp,
                        std::string(hasEp ? "the model has an exposed pad" : "the model has no exposed pad") +
                            ", the manifest says " + (want->get<bool>() ? "it has one" : "it has none")));
  } else {
    out.push_back(check("exposed_pad", "skip", nullptr, hasEp, "the manifest has no has_ep"));
  }

  // Each document is turned into the model's frame first, so pads and contacts are compared in the
  // same coordinates.
  for (const FootprintSource& src : sources)
    sourceChecks(out, {src.name, footprintInModelFrame(src.doc), src.error}, detection, factor, choices.pin1_corner);
  return out;
}

// Runs the body check for its factor alone and drops the record. With no fit and no user choice
// the result is 1.
double unitRescale(const Json& spec, const Detection& detection, const UserChoices& choices) {
  double factor = 1.0;
  bodySizeCheck(spec, detection, factor);
  return chosenFactor(factor, choices);
}

std::vector<Check> checksOfSource(const Json& spec, const Detection& detection, const FootprintSource& source,
                                  const UserChoices& choices) {
  std::vector<Check> out;
  // Here a missing detection gives an empty list, not the failed check that the full run records.
  if (!detection.present) return out;
  sourceChecks(out, {source.name, footprintInModelFrame(source.doc), source.error}, detection,
               unitRescale(spec, detection, choices), choices.pin1_corner);
  return out;
}

// The first failure decides at once; a warning has to wait for the end, since a failure may
// follow. Skipped checks do not count, and an empty list gives "pass".
std::string overallStatus(const std::vector<Check>& checks) {
  bool warn = false;
  for (const Check& c : checks) {
    if (c.status == "fail") return "fail";
    warn = warn || c.status == "warn";
  }
  return warn ? "warn" : "pass";
}

}  // namespace pf::checks
