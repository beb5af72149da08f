/*
 * Turns loosely typed JSON into a plain Detection record, so the checks need not test types again.
 * Numbers pass through finiteNumber, which yields nullopt for a wrong type; each caller then keeps
 * that gap or replaces it with a default. Optional parts are filled only when their JSON has the
 * expected shape.
 */
#include "checks/detection.h"

#include <cmath>

namespace pf::checks {

namespace {

// Up to three numbers; each missing or odd one is 0.
Vec3 vec3(const Json* v) {
  Vec3 out{0, 0, 0};
  if (v == nullptr || !v->is_array()) return out;
  // Each element keeps its axis: [1, "x", 3] gives {1, 0, 3}, and elements past the third are
  // ignored.
  for (size_t i = 0; i < 3 && i < v->size(); ++i)
    if (auto d = finiteNumber(&(*v)[i])) out[i] = *d;
  return out;
}

Box3 box3(const Json& box) { return {vec3(member(box, "min")), vec3(member(box, "max"))}; }

// The type test must come first, as get<bool> throws on other types; a 1 or "true" counts as
// false.
bool isTrue(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

}  // namespace

std::optional<double> finiteNumber(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> finiteNumberAt(const Json& object, std::string_view key) {
  return finiteNumber(member(object, key));
}

Detection parseDetection(const Json& detection) {
  Detection d;
  if (!detection.is_object()) return d;
  d.present = true;
  d.contact_count = static_cast<size_t>(finiteNumberAt(detection, "contact_count").value_or(0));
  if (const Json* contacts = member(detection, "contacts"); contacts && contacts->is_array()) {
    for (const Json& c : *contacts) {
      const Json* box = member(c, "box_mm");
      // A contact without a box is dropped, so contacts can hold fewer entries than contact_count,
      // which is read separately.
      if (box == nullptr) continue;
      DetectedContact contact{static_cast<int>(finiteNumberAt(c, "id").value_or(0)), box3(*box), std::nullopt};
      // A missing foot stays unset, because vec3 would turn it into the origin, a real point.
      if (const Json* foot = member(c, "foot_mm"); foot && foot->is_array()) contact.foot = vec3(foot);
      d.contacts.push_back(contact);
    }
  }
  if (const Json* body = member(detection, "body"); body && body->is_object()) {
    d.has_body = true;
    if (const Json* box = member(*body, "box_mm"); box && box->is_object()) d.body_box = box3(*box);
    d.on_balls = isTrue(member(*body, "on_balls"));
  }
  if (const Json* box = member(detection, "model_box_mm"); box && box->is_object()) d.model_box = box3(*box);
  d.seating_plane_z = finiteNumberAt(detection, "seating_plane_z_mm");
  d.up_axis = stringMember(detection, "up_axis").value_or("?");
  d.pitch = finiteNumberAt(detection, "pitch_mm");
  const Json* ep = member(detection, "exposed_pad");
  d.has_exposed_pad = ep != nullptr && ep->is_object();
  if (const Json* marker = member(detection, "pin1_marker"); marker && marker->is_object()) {
    Pin1Marker m;
    m.corner = stringMember(*marker, "corner");
    if (const Json* centre = member(*marker, "centre_mm")) m.centre = vec3(centre);
    m.kind = stringMember(*marker, "kind");
    d.pin1_marker = m;
  }
  // Any value but "marker" makes sourceChecks accept whichever contact lies under pad 1 as pin 1.
  d.pin1_source = stringMember(detection, "pin1_source").value_or("none");
  d.pin1_alternative = finiteNumberAt(detection, "pin1_alternative");
  return d;
}

}  // namespace pf::checks
