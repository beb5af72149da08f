/*
 * Bakes a scale, a rotation and a translation into a STEP model and writes a new STEP file that
 * also records what was applied. The job takes base64 STEP text and a settings object from a JSON
 * request, reads the model, builds the transform and applies it to the document in place before
 * writing. Scale goes into part geometry and placement offsets, while the rigid motion goes into a
 * lone part's geometry or an assembly's top placements, so parts shared between placements stay
 * shared. The transform needs the unit of the model, so the settings are turned into numbers only
 * after the STEP file is read.
 */
#include "meshcast/bake.h"

#include <cmath>
#include <set>

#include <BRepBuilderAPI_Transform.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TNaming_Builder.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_Location.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax1.hxx>
#include <gp_Quaternion.hxx>

#include "common/files.h"
#include "meshcast/jobs.h"
#include "meshcast/step_document.h"

namespace pf::meshcast {

// Strict decoding: line breaks, blanks and the URL-safe letters give nullopt, as does a length
// that is not a multiple of four. Empty text decodes to an empty string, which is a success;
// bakeJob tests for that separately.
std::optional<std::string> base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // "=" counts as padding only in the last two places of the final group; elsewhere it reaches
      // value() and is refused as a foreign character.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, and each "=" drops one byte from the end. "TWE=" gives 19,
    // 22, 4, 0, so n is 0x4D6100 and with pad 1 only 0x4D and 0x61 ("Ma") are kept.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

namespace {

bool finiteNumber(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Accepts two forms, an axis with an angle or up to three turns about the fixed x, y and z axes,
// both through the origin and in degrees. Null or an empty object leaves the identity.
Result<gp_Trsf> rotationFromJson(const Json& r) {
  gp_Trsf rot;
  if (r.is_null() || (r.is_object() && r.empty())) return rot;
  if (!r.is_object()) return fail("applied_rotation must be an object");
  if (r.contains("axis") || r.contains("angle_deg")) {
    const Json* axis = member(r, "axis");
    const Json* angle = member(r, "angle_deg");
    // The size test keeps the two forms apart: an object with "axis", "angle_deg" and also "x_deg"
    // is refused rather than partly used.
    if (r.size() != 2 || !axis || !angle || !axis->is_array() || axis->size() != 3 || !finiteNumber(*angle)) {
      return fail("applied_rotation needs \"axis\" [x, y, z] and \"angle_deg\"");
    }
    for (const Json& c : *axis) {
      if (!finiteNumber(c)) return fail("applied_rotation axis must hold three numbers");
    }
    gp_XYZ a((*axis)[0].get<double>(), (*axis)[1].get<double>(), (*axis)[2].get<double>());
    // Must come before gp_Dir, which normalises its vector and throws on one of zero length.
    if (a.Modulus() < 1e-12) return fail("applied_rotation axis must not be zero");
    rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(a)), angle->get<double>() * M_PI / 180.0);
    return rot;
  }
  const char* keys[3] = {"x_deg", "y_deg", "z_deg"};
  const gp_Dir axes[3] = {gp::DX(), gp::DY(), gp::DZ()};
  size_t known = 0;
  for (int i = 0; i < 3; ++i) {
    const Json* v = member(r, keys[i]);
    if (!v || v->is_null()) continue;
    ++known;
    if (!finiteNumber(*v)) return fail(std::string("applied_rotation ") + keys[i] + " must be a number");
    gp_Trsf step;
    step.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), axes[i]), v->get<double>() * M_PI / 180.0);
    // Multiplying on the left makes x act first, then y, then z. With x and z both 90, the point
    // (0,1,0) goes to (0,0,1) and stays there; the opposite order would end at (-1,0,0).
    rot = step * rot;  // later axes turn the already-turned shape
  }
  // A misspelled key is never counted, so the totals differ and the request fails instead of
  // silently losing a turn.
  if (known != r.size()) {
    return fail("applied_rotation accepts {\"x_deg\", \"y_deg\", \"z_deg\"} or {\"axis\", \"angle_deg\"}");
  }
  return rot;
}

TDF_LabelSequence freeShapes(const Handle(TDocStd_Document)& doc) {
  TDF_LabelSequence labels;
  XCAFDoc_DocumentTool::ShapeTool(doc->Main())->GetFreeShapes(labels);
  return labels;
}

// Re-geometries one part and its sub-shape labels (which carry face colours
// and names), so the attributes follow the moved faces.
Status transformPart(const Handle(XCAFDoc_ShapeTool)& tool, const TDF_Label& part, const gp_Trsf& trsf) {
  TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(part);
  if (shape.IsNull()) return okStatus();
  // The final true asks for copied geometry, so even a pure rotation or shift is written into the
  // surfaces and points instead of becoming a location on the old shape.
  BRepBuilderAPI_Transform xf(shape, trsf, true);
  if (!xf.IsDone()) return fail("bake: transforming a shape failed");
  TDF_LabelSequence subs;
  XCAFDoc_ShapeTool::GetSubShapes(part, subs);
  for (int i = 1; i <= subs.Length(); ++i) {
    TopoDS_Shape sub = XCAFDoc_ShapeTool::GetShape(subs.Value(i));
    if (sub.IsNull()) continue;
    TNaming_Builder nb(subs.Value(i));
    // ModifiedShape maps a sub-shape of the old part to its counterpart, so the labels must still
    // hold the old sub-shapes when they are read. Only the shape on the label is replaced; its
    // other attributes stay.
    nb.Generated(xf.ModifiedShape(sub));
  }
  TopoDS_Shape moved = xf.Shape();
  moved.Location(TopLoc_Location());  // the writer stores top-level shapes unplaced
  tool->SetShape(part, moved);
  return okStatus();
}

// A factor within 1e-15 of 1 yields the exact identity.
gp_Trsf scaled(double s) {
  gp_Trsf t;
  if (std::abs(s - 1.0) > 1e-15) t.SetScale(gp_Pnt(0, 0, 0), s);
  return t;
}

// Scales every part below an assembly once, and the offsets of its placements.
Status scaleAssembly(const Handle(XCAFDoc_ShapeTool)& tool, const TDF_Label& assembly, double s,
                     std::set<int>& doneParts) {
  TDF_LabelSequence comps;
  // False lists direct components only; deeper levels are reached by the recursion below, which
  // needs to see each sub-assembly itself.
  XCAFDoc_ShapeTool::GetComponents(assembly, comps, false);
  for (int i = 1; i <= comps.Length(); ++i) {
    TDF_Label comp = comps.Value(i), ref;
    if (!XCAFDoc_ShapeTool::GetReferredShape(comp, ref)) continue;
    gp_Trsf place = XCAFDoc_ShapeTool::GetLocation(comp).Transformation();
    // Parts are scaled about their own origin, so the offsets must grow by the same factor. With s
    // = 2, a point at 1 in a part placed at 10 moves from 11 to 2 + 20 = 22. The placement's
    // rotation is unchanged.
    place.SetTranslationPart(place.TranslationPart() * s);
    XCAFDoc_Location::Set(comp, TopLoc_Location(place));
    // Each placement is scaled, but the part or sub-assembly it refers to only on first sight.
    // Without the set, a part placed twice would be scaled by s squared.
    if (doneParts.insert(ref.Tag()).second) {
      Status st = XCAFDoc_ShapeTool::IsAssembly(ref) ? scaleAssembly(tool, ref, s, doneParts)
                                                     : transformPart(tool, ref, scaled(s));
      if (!st) return st;
    }
  }
  return okStatus();
}

// Components cache their placed shape; rebuild them from the (changed) parts.
void refreshComponents(const TDF_Label& assembly) {
  // True also collects the components inside sub-assemblies, so one call per root covers the whole
  // tree.
  TDF_LabelSequence comps;
  XCAFDoc_ShapeTool::GetComponents(assembly, comps, true);
  for (int i = 1; i <= comps.Length(); ++i) {
    TDF_Label ref;
    if (!XCAFDoc_ShapeTool::GetReferredShape(comps.Value(i), ref)) continue;
    TopoDS_Shape s = XCAFDoc_ShapeTool::GetShape(ref);
    if (s.IsNull()) continue;
    TNaming_Builder nb(comps.Value(i));
    nb.Generated(s.Located(XCAFDoc_ShapeTool::GetLocation(comps.Value(i))));
  }
}

std::string labelName(const TDF_Label& label) {
  Handle(TDataStd_Name) name;
  if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return "";
  return TCollection_AsciiString(name->Get()).ToCString();
}

}  // namespace

// Missing or null entries leave the identity. Scale is kept apart from the rigid motion because
// transformDocument applies them at different places in an assembly. `unitMm` is a divisor and
// must not be zero.
Result<BakeTransform> bakeTransformFromMeta(const Json& meta, double unitMm) {
  if (!meta.is_object()) return fail("bake_meta must be an object");
  BakeTransform t;
  if (const Json* s = member(meta, "applied_scale"); s && !s->is_null()) {
    if (!finiteNumber(*s) || s->get<double>() <= 0) return fail("applied_scale must be a positive number");
    t.scale = s->get<double>();
  }
  gp_Trsf rot;
  if (const Json* r = member(meta, "applied_rotation")) {
    auto parsed = rotationFromJson(*r);
    if (!parsed) return parsed.error();
    rot = *parsed;
  }
  gp_Vec move(0, 0, 0);
  if (const Json* tr = member(meta, "applied_translation_mm"); tr && !tr->is_null()) {
    if (!tr->is_array() || tr->size() != 3) return fail("applied_translation_mm must be [x, y, z]");
    for (const Json& c : *tr) {
      if (!finiteNumber(c)) return fail("applied_translation_mm must hold three numbers");
    }
    // Turns millimetres into the model's own unit: with unitMm 25.4, a shift of 50.8 mm becomes 2.
    move = gp_Vec((*tr)[0].get<double>(), (*tr)[1].get<double>(), (*tr)[2].get<double>()) / unitMm;
  }
  gp_Trsf shift;
  shift.SetTranslation(move);
  // Rotation comes first and the shift second, so the translation is measured along the unrotated
  // axes and is not scaled.
  t.rigid = shift * rot;
  return t;
}

// Changes the document in place. A failure part way returns at once with earlier parts already
// changed, so the caller must then discard the document.
Status transformDocument(const Handle(TDocStd_Document)& doc, const BakeTransform& t) {
  Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  TDF_LabelSequence roots = freeShapes(doc);
  // Shared by all roots, so a part used under two of them is still scaled once.
  std::set<int> doneParts;
  for (int i = 1; i <= roots.Length(); ++i) {
    TDF_Label root = roots.Value(i);
    if (!XCAFDoc_ShapeTool::IsAssembly(root)) {
      // A lone part: one transform of its geometry does everything.
      if (Status st = transformPart(tool, root, t.rigid * scaled(t.scale)); !st) return st;
      continue;
    }
    if (Status st = scaleAssembly(tool, root, t.scale, doneParts); !st) return st;
    // The rigid motion moves the root's placements; shared parts stay shared.
    TDF_LabelSequence comps;
    XCAFDoc_ShapeTool::GetComponents(root, comps, false);
    for (int k = 1; k <= comps.Length(); ++k) {
      // Scale is already in the parts and offsets by now, so only the rigid motion is added on the
      // left. This gives the same order as for a lone part: scale, rotate, shift. Direct
      // components are enough, since deeper ones move with their parent.
      gp_Trsf place = t.rigid * XCAFDoc_ShapeTool::GetLocation(comps.Value(k)).Transformation();
      XCAFDoc_Location::Set(comps.Value(k), TopLoc_Location(place));
    }
  }
  // Runs after every root is done, because the cached shapes are rebuilt from parts and placements
  // that must be final.
  for (int i = 1; i <= roots.Length(); ++i) {
    if (XCAFDoc_ShapeTool::IsAssembly(roots.Value(i))) refreshComponents(roots.Value(i));
  }
  tool->UpdateAssemblies();
  return okStatus();
}

// Malformed requests and settings answer 400, while file access, transform and write failures
// answer 500. On success the model is in `outPath` and the JSON part of the result is empty.
JobResult bakeJob(const std::string& inPath, const std::string& outPath) {
  auto text = readFile(inPath);
  if (!text) return jobError("bake: cannot read request: " + text.message(), 500);
  auto request = parseJson(*text);
  if (!request || !request->is_object()) return jobError("bake: request body is not a JSON object", 400);
  auto b64 = stringMember(*request, "step_b64");
  if (!b64) return jobError("bake: step_b64 missing", 400);
  auto stepBytes = base64Decode(*b64);
  if (!stepBytes) return jobError("bake: step_b64 is not valid base64", 400);
  if (stepBytes->empty()) return jobError("STEP read failed: empty file");
  // A missing or null bake_meta means no change; another non-object type is left for
  // bakeTransformFromMeta to refuse.
  Json meta = request->value("bake_meta", Json::object());
  if (meta.is_null()) meta = Json::object();

  // The reader takes a path, so the decoded bytes go to a file first, named after the output to
  // keep it distinct from the result.
  std::string srcPath = outPath + ".source.step";
  if (auto st = writeFileAtomic(srcPath, *stepBytes); !st) return jobError("bake: " + st.message(), 500);
  auto step = readStepFile(srcPath);
  if (!step) return jobError(step.message());
  finishHealing(*step);  // the baked file is written from these shapes
  auto transform = bakeTransformFromMeta(meta, step->unitMm);
  if (!transform) return jobError("bake: " + transform.message(), 400);
  if (auto st = transformDocument(step->doc, *transform); !st) return jobError(st.message(), 500);

  Json recorded = Json::object();
  // Every key is recorded, with null for one not given, so the record has the same members
  // whatever the request held.
  for (const char* key : {"pin1_marker", "role_tags", "decorative_product_names", "signoff_metadata",
                          "applied_scale", "applied_rotation", "applied_translation_mm"}) {
    recorded[key] = meta.contains(key) ? meta[key] : Json(nullptr);
  }
  // ASCII-only JSON: STEP strings outside ASCII need escapes most readers lack.
  std::string recordedText = recorded.dump(-1, ' ', true, Json::error_handler_t::replace);
  StepAnnotations notes;
  notes.fileDescription = {"narvo-pinforge baked model", "pinforge_bake_meta=" + recordedText};
  if (const Json* deco = member(meta, "decorative_product_names"); deco && deco->is_array()) {
    for (const Json& n : *deco) {
      if (n.is_string()) notes.productDescriptions[n.get<std::string>()] = "pinforge_role=decorative";
    }
  }
  // Follows the decorative names so that an explicit role wins for a product in both. A tag that
  // is not a string is stored as its JSON text, so 3 becomes "pinforge_role=3".
  if (const Json* roles = member(meta, "role_tags"); roles && roles->is_object()) {
    for (const auto& [name, tag] : roles->items()) {
      notes.productDescriptions[name] =
          "pinforge_role=" + (tag.is_string() ? tag.get<std::string>() : tag.dump(-1, ' ', true, Json::error_handler_t::replace));
    }
  }
  // Comes last: a root product carries the full record, replacing a role set for the same name
  // above.
  TDF_LabelSequence roots = freeShapes(step->doc);
  for (int i = 1; i <= roots.Length(); ++i) {
    TDF_Label product = roots.Value(i);
    notes.productDescriptions[labelName(product)] = recordedText;
  }
  if (auto st = writeStepFile(step->doc, outPath, notes); !st) return jobError(st.message(), 500);
  return jobOk("application/step", Json::object());
}

}  // namespace pf::meshcast
