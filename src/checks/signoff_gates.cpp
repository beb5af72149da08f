/*
 * Turns the JSON of a chip's manifest, its footprint sources and the page's choices into sign-off
 * gates and into the record that is written. choicesFromJson filters the page's data into
 * SignoffChoices, which signoffGates and signoffRecord then both read. signoffGates gives each
 * gate a pill, and blockingGates picks the hard ones that stop a sign-off. signoffRecord does not
 * look at the gates, so a caller that wants them respected has to check them first. Nothing is
 * kept between calls, and members of the wrong kind are mostly read as if they were absent.
 */
#include "checks/signoff_gates.h"

#include <array>
#include <cmath>

namespace pf::checks {

namespace {

// Both the list of present sources and the silkscreen scan walk this array, so a source under
// another key counts for neither until it is added here.
const std::array<const char*, 5> kSourceOrder = {"kicad", "fusion", "altium", "datasheet", "docmine"};
const std::array<const char*, 4> kCorners = {"NW", "NE", "SW", "SE"};

// No value for a non-object, a missing key or a member that is not a string, so callers need no
// kind check of their own.
std::optional<std::string> text(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Points into `j`, so the result must not outlive it. A member that is present but JSON null still
// gives a non-null pointer; callers that treat null as absent test for that themselves.
const Json* memberOf(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Takes the pointer as memberOf returns it, so a missing member and one of the wrong kind both end
// in the fallback.
double numberOr(const Json* j, double fallback) { return j && j->is_number() ? j->get<double>() : fallback; }

// The vias of a heatsink grid, however the board tab counted them.
double viaCount(const Json& heatsink) {
  const Json* grid = memberOf(heatsink, "grid");
  if (!grid || !grid->is_object()) return 0;
  // A numeric count wins over the lists, even when it is 0: {count: 0, vias: [a, b]} gives 0.
  if (const Json* n = memberOf(*grid, "count"); n && n->is_number()) return n->get<double>();
  // Without a count, the length of the first array found is used, so `positions` is read only when
  // `vias` is missing or not an array.
  for (const char* key : {"vias", "positions"})
    if (const Json* list = memberOf(*grid, key); list && list->is_array()) return static_cast<double>(list->size());
  return 0;
}

}  // namespace

SignoffChoices choicesFromJson(const Json& j) {
  SignoffChoices c;
  // The match is exact: "nw" or "N" leaves the corner unset, as if the user had placed no pin 1.
  if (auto corner = text(j, "pin1_corner"))
    for (const char* known : kCorners)
      if (*corner == known) c.pin1_corner = *corner;
  // An empty shape keeps the struct's default, "dimple".
  if (auto shape = text(j, "pin1_shape"); shape && !shape->empty()) c.pin1_shape = *shape;
  if (const Json* names = memberOf(j, "decorative_product_names"); names && names->is_array())
    for (const Json& n : *names)
      if (n.is_string()) c.decorative_names.push_back(n.get<std::string>());
  // Anything but an object leaves the null default, which signoffRecord tests to leave the
  // heatsink key out.
  if (const Json* h = memberOf(j, "heatsink"); h && h->is_object()) c.heatsink = *h;
  if (const Json* s = memberOf(j, "solderjet"); s && s->is_object()) c.solderjet = *s;
  // Unlike the two above, the pour may be of any kind but null.
  if (const Json* p = memberOf(j, "ep_copper_pour"); p && !p->is_null()) c.ep_copper_pour = *p;
  return c;
}

// Writes the same keys choicesFromJson reads. An unset corner goes out as null, which text() reads
// back as unset.
Json toJson(const SignoffChoices& c) {
  return Json{{"decorative_product_names", c.decorative_names},
              {"ep_copper_pour", c.ep_copper_pour},
              {"heatsink", c.heatsink},
              {"pin1_corner", c.pin1_corner ? Json(*c.pin1_corner) : Json(nullptr)},
              {"pin1_shape", c.pin1_shape},
              {"solderjet", c.solderjet}};
}

Json toJson(const Gate& g) {
  return Json{{"hard", g.hard}, {"id", g.id}, {"label", g.label}, {"pill", g.pill}, {"tab", g.tab}};
}

bool isDeclared(const Json& spec, const std::string& field) {
  const Json* v = memberOf(spec, field.c_str());
  if (!v) return false;
  // A body given as text or a number is refused here, though the rules below would accept it.
  if (field == "body_dims_mm") return v->is_array();
  if (v->is_null()) return false;
  // "" and "?" stand for a value nobody filled in. Numbers, booleans, arrays and objects get past
  // this line and count as declared.
  if (v->is_string()) return !v->get<std::string>().empty() && v->get<std::string>() != "?";
  return true;
}

bool isPresentSource(const Json& source) {
  if (!source.is_object()) return false;
  // A `_stub` of null, false, 0 or "" means the source is real; any other value, such as true or a
  // reason in words, marks a placeholder, whatever its pad_count says.
  if (const Json* stub = memberOf(source, "_stub"); stub && !stub->is_null() && *stub != false && *stub != 0 &&
                                                    *stub != "")
    return false;
  // A missing or non-numeric pad_count reads as 0, so the source is not present.
  return numberOr(memberOf(source, "pad_count"), 0) > 0;
}

std::vector<std::string> presentSourceKeys(const Json& sources) {
  std::vector<std::string> keys;
  for (const char* k : kSourceOrder)
    if (const Json* s = memberOf(sources, k); s && isPresentSource(*s)) keys.emplace_back(k);
  return keys;
}

std::vector<Gate> signoffGates(const Json& spec, const Json& sources, const std::optional<std::string>& measurementPill,
                               const SignoffChoices& choices) {
  // Judged on what the manifest declares.
  int declared = 0;
  // Each true adds 1. With pin_count 8, structural_type "?" and a body array, declared is 2 and
  // the pill "◐", which does not block; only 0 gives "○", which does.
  for (const char* f : {"pin_count", "structural_type", "body_dims_mm"}) declared += isDeclared(spec, f);
  const std::string sourcePill = declared == 3 ? "●" : declared > 0 ? "◐" : "○";

  const size_t present = presentSourceKeys(sources).size();
  const std::string footprintPill = present == 0 ? "✗" : present == 1 ? "○" : "◐";

  // Found silkscreen counts from each known source, also from one isPresentSource turns down.
  bool silk = false;
  for (const char* k : kSourceOrder)
    if (const Json* s = memberOf(sources, k))
      if (const Json* p = memberOf(*s, "pin1_silk"); p && memberOf(*p, "found") && *memberOf(*p, "found") == true)
        silk = true;
  // A placed corner or a found silkscreen mark is enough for "◐". The "✗" otherwise is shown but
  // cannot block, since the pin1 gate is not hard.
  const std::string pin1Pill = choices.pin1_corner || silk ? "◐" : "✗";

  // No vias means not applicable rather than failed, as a chip may have no exposed pad.
  const std::string heatsinkPill = viaCount(choices.heatsink) > 0 ? "●" : "─";
  const std::string solderjetPill = numberOr(memberOf(choices.solderjet, "total"), 0) > 0 ? "●" : "─";

  // A scale check that could not run gives "○" on a hard gate, so a missing measurement blocks the
  // sign-off.
  return {
      {"source", "Manifest + spec complete", true, "source", sourcePill},
      {"measurements", "Measurements within ±5%", true, "measurements", measurementPill.value_or("○")},
      {"footprint", "Footprint source(s) loaded", true, "footprint", footprintPill},
      {"pin1", "Pin-1 indicator", false, "pin1", pin1Pill},
      {"heatsink", "Heatsink vias generated (if EP)", false, "heatsink", heatsinkPill},
      {"solderjet", "Solder-jet layout", false, "solderjet", solderjetPill},
  };
}

// Keeps the order of the gates; an empty result means nothing blocks. Pills are compared as text,
// so a symbol changed in signoffGates must be changed here too.
std::vector<Gate> blockingGates(const std::vector<Gate>& gates) {
  std::vector<Gate> out;
  for (const Gate& g : gates)
    if (g.hard && (g.pill == "○" || g.pill == "✗")) out.push_back(g);
  return out;
}

Json uprightTurn(const std::string& upAxis) {
  struct Turn {
    const char* up;
    std::array<int, 3> axis;
    int angle;
  };
  // Right-handed turns in degrees that bring the named axis onto +Z. For "+Y", 90 about X takes
  // (0,1,0) to (0,0,1); for "+X", -90 about Y takes (1,0,0) there.
  static const Turn kTurns[] = {
      {"+X", {0, 1, 0}, -90}, {"-X", {0, 1, 0}, 90}, {"+Y", {1, 0, 0}, 90}, {"-Y", {1, 0, 0}, -90}, {"-Z", {1, 0, 0}, 180},
  };
  for (const Turn& t : kTurns)
    if (upAxis == t.up) return Json{{"axis", t.axis}, {"angle_deg", t.angle}};
  return nullptr;
}

Json signoffRecord(const Json& spec, const Json& measurement, const SignoffChoices& choices,
                   const std::optional<std::string>& upAxis) {
  const Json* mpn = memberOf(spec, "mpn");
  Json solderjet = nullptr;
  if (choices.solderjet.is_object()) {
    const Json& s = choices.solderjet;
    // Only these three members are copied, and each is written even when missing, then as null.
    // value() needs an object, hence the check above.
    solderjet = Json{{"droplet_mm", s.value("droplet_mm", Json(nullptr))},
                     {"pruned", s.value("pruned", Json(nullptr))},
                     {"total", s.value("total", Json(nullptr))}};
  }
  Json record = {
      {"mpn", mpn && !mpn->is_null() ? *mpn : Json(nullptr)},
      {"measurements", measurement},
      {"ep_copper_pour", choices.ep_copper_pour},
      {"solderjet", solderjet},
      {"user_placed_pin1", choices.pin1_corner ? Json{{"corner", *choices.pin1_corner}} : Json(nullptr)},
      {"decorative_product_names", choices.decorative_names},
  };
  // The key is left out, not written as null, when no heatsink was generated.
  if (!choices.heatsink.is_null()) record["heatsink"] = choices.heatsink;
  // The bake reads these two: without them the baked STEP would carry neither
  // the negotiated rescale nor the placed pin 1.
  if (const Json* scale = memberOf(measurement, "applied_scale"); scale && scale->is_number() &&
                                                                  std::isfinite(scale->get<double>()))
    record["applied_unit_scale"] = *scale;
  // The same corner as user_placed_pin1, here with the shape.
  if (choices.pin1_corner)
    record["pin1_chip"] = Json{{"corner", *choices.pin1_corner}, {"shape", choices.pin1_shape}, {"user_placed", true}};
  // A model drawn with another axis up is shown turned upright; the bake turns
  // the STEP the same way, and the record keeps that the file is not Z up.
  if (upAxis && !upAxis->empty()) {
    Json turn = uprightTurn(*upAxis);
    // "+Z" gives "●" with turned_upright false. "+Y" gives "✗" with turned_upright true and an
    // applied_rotation. An unknown axis gives "✗", false and no rotation.
    record["up_axis"] = Json{{"found", *upAxis}, {"status", *upAxis == "+Z" ? "●" : "✗"}, {"turned_upright", !turn.is_null()}};
    if (!turn.is_null()) record["applied_rotation"] = turn;
  }
  return record;
}

}  // namespace pf::checks
