#include "server/checks_routes.h"

#include "checks/checks.h"
#include "checks/signoff_gates.h"
#include "common/files.h"
#include "pipeline/docmine_data.h"
#include "pipeline/step_cache.h"
#include "pipeline/step_meta.h"
#include "server/pipeline_routes.h"

namespace pf::server {

namespace {

// The step metadata's detection for the model on screen: the GLB the page
// was served carries it; otherwise the service reads the B-rep for it.
Result<Json> modelDetection(const Model& shown, const Chip& chip) {
  if (shown.glb_path)
    if (auto glb = inspectGlb(*shown.glb_path); glb && glb->step_meta.is_object())
      if (const Json* d = member(glb->step_meta, "detection")) return *d;
  std::optional<std::string> step = shown.step_path;
  if (!step && shown.source_type != "upload") step = chip.step_path;
  if (!step) return fail("no STEP file for the model on screen");
  auto bytes = readChipFile(*step);
  if (!bytes) return fail("read STEP: " + bytes.message());
  auto meta = fetchStepMeta(*bytes, "detection");
  if (!meta) return fail("detection failed: " + meta.message());
  if (!meta->has_value()) return fail("service-meshcast /step-meta not deployed");
  const Json* d = member(**meta, "detection");
  return d ? *d : Json(nullptr);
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

std::vector<std::string> splitBars(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t bar = text.find('|', from);
    std::string part = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!part.empty()) out.push_back(part);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

// The query's stand-ins for the mirrored choices.
checks::UserInputs inputsFrom(const Request& request, const checks::SignoffChoices& choices) {
  checks::UserInputs in;
  in.pin1_corner = choices.pin1_corner;
  in.decorative_names = choices.decorative_names;
  for (const auto& [key, value] : queryPairs(request.query())) {
    if (key == "scale") {
      char* end = nullptr;
      double f = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && *end == '\0' && f > 0) in.scale = f;
    } else if (key == "pin1" && !value.empty()) {
      in.pin1_corner = value;
    } else if (key == "decorative") {
      in.decorative_names = splitBars(value);
    }
  }
  return in;
}

struct Verdict {
  Json spec;
  Json sources;
  Json detection;
  std::vector<checks::DetectCheck> list;
  Json measurement;  // the one the record carries: the page's when it measured, else ours
  checks::SignoffChoices choices;
  std::vector<checks::Gate> gates;
};

Result<Verdict> evaluate(ChipState& chip, const Guarded<Model>& model, const Request& request) {
  Verdict v;
  const Chip c = chip.record.get();
  const Model shown = model.get();
  auto detection = modelDetection(shown, c);
  if (!detection) return detection.error();
  v.detection = std::move(*detection);
  v.spec = chip.spec.get();
  v.sources = sourcesWithDocmine(chip, c);
  const Json mirrored = chip.choices.get();
  v.choices = checks::choicesFromJson(mirrored);
  const checks::UserInputs in = inputsFrom(request, v.choices);
  v.choices.pin1_corner = in.pin1_corner;
  v.choices.decorative_names = in.decorative_names;
  checks::ChipChecks result = checks::checkChip(v.spec, v.detection, checks::sourcesFromJson(v.sources), in);
  v.list = std::move(result.checks);
  // A page that is open measures when its user asks; until then its gate is
  // not done. With no page, the server's own measurement stands.
  if (mirrored.is_object()) {
    const Json* m = member(mirrored, "measurements");
    v.measurement = m ? *m : Json(nullptr);
  } else {
    v.measurement = result.measurement;
  }
  std::optional<std::string> pill;
  if (auto p = stringMember(v.measurement, "status")) pill = *p;
  v.gates = checks::signoffGates(v.spec, v.sources, pill, v.choices);
  return v;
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

Response checksRoute(ChipState& chip, const Guarded<Model>& model, const Request& request) {
  auto v = evaluate(chip, model, request);
  if (!v) return jsonResponse(404, errorJson(v.message()));
  Json list = Json::array();
  for (const auto& c : v->list) list.push_back(checks::toJson(c));
  const auto blockers = checks::blockingGates(v->gates);
  return jsonResponse(200, Json{{"blockers", gatesJson(blockers)},
                                {"can_sign_off", blockers.empty()},
                                {"checks", list},
                                {"gates", gatesJson(v->gates)},
                                {"measurement", v->measurement},
                                {"status", checks::overallStatus(v->list)}});
}

Response signoffRunRoute(ChipState& chip, const Guarded<Model>& model, const Request& request) {
  auto body = readJsonBody(request).value_or(Json::object());
  const bool force = body.is_object() && member(body, "force") && body["force"] == true;
  auto v = evaluate(chip, model, request);
  if (!v) return jsonResponse(409, errorJson("sign-off: " + v.message()));
  const auto blockers = checks::blockingGates(v->gates);
  if (!blockers.empty() && !force)
    return jsonResponse(409, Json{{"blockers", gatesJson(blockers)}, {"error", "blocked"}});
  Json record = checks::signoffRecord(v->spec, v->measurement, v->choices, stringMember(v->detection, "up_axis"));
  if (force) record["forced"] = true;
  return signOffRecord(chip, model, std::move(record));
}

}  // namespace pf::server
