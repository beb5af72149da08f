#include "server/checks_routes.h"

#include <cmath>
#include <map>

#include "checks/body_scale.h"
#include "checks/checks.h"
#include "checks/signoff_gates.h"
#include "checks/source_comparison.h"
#include "common/files.h"
#include "footprint/footprint_model.h"
#include "pipeline/chip_checks.h"
#include "pipeline/docmine_data.h"
#include "pipeline/model_detection.h"
#include "server/pipeline_routes.h"

namespace pf::server {

namespace {

// The detection of the model on screen, found as `detect` finds it.
Result<Json> modelDetection(const Model& shown, const Chip& chip) {
  std::optional<std::string> step = shown.step_path;
  if (!step && shown.source_type != "upload") step = chip.step_path;
  DetectionLookup lookup = lookupDetection(shown.glb_path, [&step]() -> Result<std::string> {
    if (!step) return fail("no STEP file for the model on screen");
    auto bytes = readChipFile(*step);
    if (!bytes) return fail("read STEP: " + bytes.message());
    return bytes;
  });
  if (!lookup.found()) return fail(lookup.error);
  return lookup.detection();
}

// The footprint sources as the page counts them: the chip's, and the
// datasheet's own pads as a fifth source when the extraction has them.
Json sourcesWithDocmine(const ChipState& chip, const Chip& c) {
  Json sources = chip.footprint_sources.get();
  if (!sources.is_object()) sources = Json::object();
  if (!sources.contains("docmine"))
    if (auto pads = docminePads(c.dir, c.mpn); pads && pads->is_object())
      if (const Json* list = member(*pads, "pads"); list && list->is_array() && !list->empty())
        sources["docmine"] = Json{{"pads", *list}, {"pad_count", list->size()}, {"source", "docmine"}};
  return sources;
}

// The query's stand-ins for the mirrored choices.
checks::UserChoices inputsFrom(const Request& request, const checks::SignoffChoices& choices) {
  checks::UserChoices in;
  in.pin1_corner = choices.pin1_corner;
  in.decorative_names = choices.decorative_names;
  for (const auto& [key, value] : queryPairs(request.query())) {
    if (key == "scale") {
      char* end = nullptr;
      double f = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && *end == '\0' && f > 0) in.rescale = f;
    } else if (key == "pin1" && !value.empty()) {
      in.pin1_corner = value;
    } else if (key == "decorative") {
      in.decorative_names.clear();
      for (std::string& name : barList(value))
        if (!name.empty()) in.decorative_names.push_back(std::move(name));
    }
  }
  return in;
}

// The body the page declares when its manifest only implies one (a size in
// the package text the page read): `body_dims` "w,h,d", used for the
// Measurements tab's negotiation alone.
std::optional<std::vector<double>> pageBodyDims(const Request& request) {
  for (const auto& [key, value] : queryPairs(request.query())) {
    if (key != "body_dims") continue;
    std::vector<double> dims;
    for (const std::string& part : barList(value, ',')) {
      char* end = nullptr;
      const double v = std::strtod(part.c_str(), &end);
      if (end == part.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0) return std::nullopt;
      dims.push_back(v);
    }
    if (dims.size() == 3) return dims;
  }
  return std::nullopt;
}

const checks::Check* findCheck(const std::vector<checks::Check>& list, const std::string& id) {
  for (const auto& c : list)
    if (c.id == id) return &c;
  return nullptr;
}

// The Footprint tab's facts, one home with detect's rules: per source its
// envelope and its checks against the model (the datasheet's pads too, which
// detect does not check), every pair's agreement, and the body against the
// widest envelope.
Json footprintComparison(const Json& spec, const Json& sources, const checks::Detection& detection,
                         const std::vector<checks::Check>& list, const checks::UserChoices& in) {
  static const char* kOrder[] = {"kicad", "fusion", "altium", "datasheet", "docmine"};
  Json perSource = Json::object();
  std::vector<std::pair<std::string, FootprintDocument>> usable;
  std::optional<checks::Extent> widest;
  for (const char* key : kOrder) {
    const Json* src = member(sources, key);
    if (!src || !src->is_object()) continue;
    FootprintDocument doc = footprintFromJson(*src);
    if (doc.stub) continue;
    Json entry = Json::object();
    auto extent = checks::footprintExtent(doc);
    entry["extent"] = extent ? checks::toJson(*extent) : Json(nullptr);
    if (extent && (!widest || std::max(extent->width, extent->height) >= std::max(widest->width, widest->height)))
      widest = extent;
    std::vector<checks::Check> own;
    if (std::string(key) == "docmine") own = checks::checksOfSource(spec, detection, {key, doc, ""}, in);
    for (const char* id : {"footprint", "pins_over_pads", "pin1"}) {
      const std::string full = std::string(id) + ":" + key;
      const checks::Check* c = own.empty() ? findCheck(list, full) : findCheck(own, full);
      if (c) entry[id] = checks::toJson(*c);
    }
    perSource[key] = std::move(entry);
    usable.emplace_back(key, std::move(doc));
  }
  Json agreement = Json::array();
  for (size_t i = 0; i < usable.size(); ++i)
    for (size_t j = i + 1; j < usable.size(); ++j) {
      Json row = checks::toJson(checks::pairAgreement(usable[i].second, usable[j].second));
      row["a"] = usable[i].first;
      row["b"] = usable[j].first;
      agreement.push_back(std::move(row));
    }
  // The body as the checks take it: after the unit rescale.
  Json fit = nullptr;
  const double factor = checks::unitRescale(spec, detection, in);
  std::vector<double> body = checks::detectedBody(detection, factor);
  for (double& v : body) v *= factor;
  if (widest)
    if (auto f = checks::bodyFit(body, *widest)) fit = checks::toJson(*f);
  return Json{{"sources", perSource},
              {"agreement", agreement},
              {"agreement_tol_mm", checks::kAgreementTolMm},
              {"body_fit", fit},
              {"body_fit_tol_mm", checks::kBodyFitTolMm}};
}

struct Verdict {
  Json spec;
  Json sources;
  Json detection;
  std::vector<checks::Check> list;
  Json measurement;      // the one the record carries: the page's when a page mirrors its choices, else ours
  Json own_measurement;  // ours, from the detection
  Json negotiation;      // how ours was found, for the Measurements tab
  Json footprints;       // the Footprint tab's comparison
  checks::SignoffChoices choices;
  std::vector<checks::Gate> gates;
};

Verdict evaluate(ChipState& chip, const Guarded<Model>& model, bool pageOpen, const Request& request) {
  Verdict v;
  const Chip c = chip.record.get();
  const Model shown = model.get();
  // Without a detection the checks say why, and the gates still stand: a
  // page's measurement, or none.
  auto detection = modelDetection(shown, c);
  if (detection) v.detection = std::move(*detection);
  v.spec = chip.spec.get();
  v.sources = sourcesWithDocmine(chip, c);
  const Json mirrored = chip.choices.get();
  v.choices = checks::choicesFromJson(mirrored);
  const checks::UserChoices in = inputsFrom(request, v.choices);
  v.choices.pin1_corner = in.pin1_corner;
  v.choices.decorative_names = in.decorative_names;
  // The chip's own sources, as detect takes them; the page's fifth one (the
  // datasheet's pads) counts for the gates only.
  std::map<std::string, FootprintDocument> byKey;
  for (auto it = v.sources.begin(); it != v.sources.end(); ++it)
    if (it->is_object() && it.key() != "docmine") byKey.emplace(it.key(), footprintFromJson(*it));
  std::vector<checks::FootprintSource> sources = checks::sourcesInCheckOrder(byKey);
  if (detection) v.list = chipChecks(v.spec, v.detection, sources, in);
  else v.list.push_back(checks::Check{"step", "fail", nullptr, nullptr, detection.message()});
  v.list.insert(v.list.begin(), v.spec.is_null() ? checks::Check{"manifest", "skip", nullptr, nullptr, "no manifest"}
                                                 : checks::Check{"manifest", "pass", nullptr, nullptr, "info.json read"});
  const checks::Detection parsed = checks::parseDetection(v.detection);
  Json measured = v.spec;
  if (auto dims = pageBodyDims(request)) {
    if (!measured.is_object()) measured = Json::object();
    measured["body_dims_mm"] = *dims;
  }
  v.own_measurement = checks::measurementJson(measured, parsed);
  v.negotiation = checks::negotiationJson(measured, parsed);
  v.footprints = footprintComparison(v.spec, v.sources, parsed, v.list, in);
  // A page that is open measures when its user asks; until then its gate is
  // not done. With no page open, what a page measured stands, else ours.
  const Json* m = member(mirrored, "measurements");
  if (pageOpen && mirrored.is_object()) v.measurement = m ? *m : Json(nullptr);
  else v.measurement = m && m->is_object() ? *m : v.own_measurement;
  std::optional<std::string> pill;
  if (auto p = stringMember(v.measurement, "status")) pill = *p;
  v.gates = checks::signoffGates(v.spec, v.sources, pill, v.choices);
  return v;
}

bool pageIsOpen(const EvalQueue& eval) {
  const uint64_t last = eval.last_poll_ms.load();
  return last != 0 && nowMs() - last < kPageOpenMs;
}

Json gatesJson(const std::vector<checks::Gate>& gates) {
  Json out = Json::array();
  for (const auto& g : gates) out.push_back(checks::toJson(g));
  return out;
}

}  // namespace

Response getChoicesRoute(const ChipState& chip) { return jsonResponse(200, chip.choices.get()); }

Response postChoicesRoute(ChipState& chip, const Request& request) {
  auto body = readJsonBody(request);
  if (!body || !body->is_object()) return jsonResponse(400, errorJson("choices must be a JSON object"));
  // Kept as the page sent it, but only the members a record reads.
  Json kept = checks::toJson(checks::choicesFromJson(*body));
  if (const Json* m = member(*body, "measurements"); m && (m->is_object() || m->is_null())) kept["measurements"] = *m;
  chip.choices.set(std::move(kept));
  return jsonResponse(200, Json{{"ok", true}});
}

Response checksRoute(ChipState& chip, const Guarded<Model>& model, const EvalQueue& eval, const Request& request) {
  const Verdict v = evaluate(chip, model, pageIsOpen(eval), request);
  Json list = Json::array();
  for (const auto& c : v.list) list.push_back(checks::toJson(c));
  const auto blockers = checks::blockingGates(v.gates);
  return jsonResponse(200, Json{{"blockers", gatesJson(blockers)},
                                {"can_sign_off", blockers.empty()},
                                {"checks", list},
                                {"footprints", v.footprints},
                                {"gates", gatesJson(v.gates)},
                                {"measurement", v.own_measurement},
                                {"negotiation", v.negotiation},
                                {"record", checks::signoffRecord(v.spec, v.measurement, v.choices,
                                                                 stringMember(v.detection, "up_axis"))},
                                {"status", checks::overallStatus(v.list)}});
}

Response signoffRunRoute(ChipState& chip, const Guarded<Model>& model, const EvalQueue& eval, const Request& request) {
  auto body = readJsonBody(request).value_or(Json::object());
  const bool force = body.is_object() && member(body, "force") && body["force"] == true;
  const Verdict v = evaluate(chip, model, pageIsOpen(eval), request);
  const auto blockers = checks::blockingGates(v.gates);
  if (!blockers.empty() && !force)
    return jsonResponse(409, Json{{"blockers", gatesJson(blockers)}, {"error", "blocked"}});
  Json record = checks::signoffRecord(v.spec, v.measurement, v.choices, stringMember(v.detection, "up_axis"));
  if (force) record["forced"] = true;
  return signOffRecord(chip, model, std::move(record));
}

}  // namespace pf::server
