// The sign-off's gates and the record it writes, in one place for every way
// of signing off: the page's button, the HUD and `sign-off` on the command
// line all post to the server, which evaluates these and builds the record.
// The page shows the gates; it no longer decides them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pf::checks {

// What the user chose in the page and no file holds. The page mirrors it to
// the server as it changes, so a sign-off from the command line records what
// the page's button would.
struct SignoffChoices {
  std::optional<std::string> pin1_corner;  // "NW", "NE", "SW" or "SE"
  std::string pin1_shape = "dimple";
  std::vector<std::string> decorative_names;
  Json heatsink = nullptr;        // the via grid generated under the exposed pad: {ep, grid}
  Json solderjet = nullptr;       // the dome layout: {droplet_mm, total, pruned}
  Json ep_copper_pour = nullptr;  // the exposed pad's pour, as the board tab drew it
};

// Unknown members and wrong kinds are dropped: the mirror is the page's, but
// the record written from it is the user's.
SignoffChoices choicesFromJson(const Json& j);
Json toJson(const SignoffChoices& c);

// One gate: `pill` is "●" passed, "◐" passed with a caveat, "○" not done,
// "✗" failed, "─" not applicable. A hard gate that is "○" or "✗" blocks.
struct Gate {
  std::string id;
  std::string label;
  bool hard = false;
  std::string tab;
  std::string pill;
};
Json toJson(const Gate& g);

// Present, and neither null, "" nor "?"; a body counts only as an array.
bool isDeclared(const Json& spec, const std::string& field);
// A footprint source that yields pads: not a placeholder, and pad_count > 0.
bool isPresentSource(const Json& source);
// Keys of the present sources, in the order the validator walks them.
std::vector<std::string> presentSourceKeys(const Json& sources);

// `measurementPill` is the scale check's pill, absent when it could not run
// (no declared body, no detection).
std::vector<Gate> signoffGates(const Json& spec, const Json& sources, const std::optional<std::string>& measurementPill,
                               const SignoffChoices& choices);
std::vector<Gate> blockingGates(const std::vector<Gate>& gates);

// The turn that stands a model drawn with another axis up upright, as the page
// shows it: {axis, angle_deg}; null for "+Z" or an unknown axis.
Json uprightTurn(const std::string& upAxis);

// The record posted to the sign-off: the manifest's MPN, the measurement (the
// Measurements tab's object, or null), the user's choices, the model's up axis
// and the rescale and turn the bake applies.
Json signoffRecord(const Json& spec, const Json& measurement, const SignoffChoices& choices,
                   const std::optional<std::string>& upAxis);

}  // namespace pf::checks
