#include "meshcast/glb_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Bnd_Box.hxx>
#include <Message_ProgressRange.hxx>
#include <RWGltf_CafWriter.hxx>
#include <RWMesh_CoordinateSystemConverter.hxx>
#include <TColStd_IndexedDataMapOfStringString.hxx>
#include <TDF_LabelSequence.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "checks/colour_class.h"
#include "common/files.h"
#include "meshcast/step_detect.h"
#include "meshcast/step_document.h"
#include "meshcast/step_meta.h"

namespace pf::meshcast {

MeshSettings meshSettingsForDiagonal(double diagonalMm) {
  // Tolerances follow the part's size so a 3 mm QFN and a 60 mm connector
  // both look right: the chord may stray 1/1000 of the bounding-box diagonal
  // from the surface, clamped to 2..50 µm, and no chord may turn more than
  // 0.35 rad (about 18 segments per full circle). The angular limit is what
  // keeps small round features round; the linear clamp keeps big parts from
  // exploding into triangles.
  MeshSettings s;
  // A zero, negative or non-finite diagonal counts as 1 mm, which lands on the 0.002 mm floor. A
  // 10 mm part gets 0.01 mm, and from 50 mm upwards the 0.05 mm ceiling holds.
  double d = std::isfinite(diagonalMm) && diagonalMm > 0 ? diagonalMm : 1.0;
  s.linearDeflectionMm = std::clamp(d * 0.001, 0.002, 0.05);
  s.angularDeflectionRad = 0.35;
  return s;
}

namespace {

// Free shapes are the top-level ones that no assembly uses as a component, so parts inside an
// assembly are reached through its root and not listed again.
TDF_LabelSequence freeShapes(const Handle(TDocStd_Document)& doc) {
  TDF_LabelSequence labels;
  XCAFDoc_DocumentTool::ShapeTool(doc->Main())->GetFreeShapes(labels);
  return labels;
}

uint32_t readU32(std::string_view s, size_t at) {
  uint32_t v = 0;
  // Copied rather than cast because the offset need not be aligned in memory. The caller must have
  // checked that four bytes are there.
  std::memcpy(&v, s.data() + at, 4);  // GLB is little-endian, like this machine
  return v;
}

// The glTF nodes that carry a mesh, in the scene's depth-first order: the
// order the writer met the document's part instances in.
std::vector<size_t> meshNodesInSceneOrder(const Json& gltf) {
  std::vector<size_t> out;
  const Json* nodes = member(gltf, "nodes");
  const Json* scenes = member(gltf, "scenes");
  if (!nodes || !nodes->is_array() || !scenes || !scenes->is_array() || scenes->empty()) return out;
  // Scene 0 stands in when the file names no default scene.
  size_t sceneIndex = 0;
  if (const Json* s = member(gltf, "scene"); s && s->is_number_unsigned()) sceneIndex = s->get<size_t>();
  if (sceneIndex >= scenes->size()) return out;
  const Json* roots = member((*scenes)[sceneIndex], "nodes");
  if (!roots || !roots->is_array()) return out;
  // Guards against a node reached twice, or a cycle, which would otherwise list a mesh again or
  // never end.
  std::vector<bool> seen(nodes->size(), false);
  std::vector<size_t> stack;
  // Pushed in reverse so the first root is popped first. The same holds for children below: with
  // children [1, 2] the stack receives 2, then 1, and node 1 with its whole subtree comes before
  // node 2.
  for (auto it = roots->rbegin(); it != roots->rend(); ++it)
    if (it->is_number_unsigned()) stack.push_back(it->get<size_t>());
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    if (i >= nodes->size() || seen[i]) continue;
    seen[i] = true;
    const Json& node = (*nodes)[i];
    if (member(node, "mesh")) out.push_back(i);
    if (const Json* kids = member(node, "children"); kids && kids->is_array())
      for (auto it = kids->rbegin(); it != kids->rend(); ++it)
        if (it->is_number_unsigned()) stack.push_back(it->get<size_t>());
  }
  return out;
}

size_t primitiveCount(const Json& gltf, size_t node) {
  // Relies on `node` coming from meshNodesInSceneOrder, which has already proved that the node
  // list exists and the index is in range. The 0 returned for a broken mesh can never match the
  // positive count the caller wants.
  const Json* mesh = member((*member(gltf, "nodes"))[node], "mesh");
  const Json* meshes = member(gltf, "meshes");
  if (!mesh || !mesh->is_number_unsigned() || !meshes || mesh->get<size_t>() >= meshes->size()) return 0;
  const Json* prims = member((*meshes)[mesh->get<size_t>()], "primitives");
  return prims && prims->is_array() ? prims->size() : 0;
}

Json* memberMut(Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Each contact row and the exposed pad of a detection that carry `key`.
template <typename Fn>
void eachOwnerOf(Json& detection, const char* key, Fn fn) {
  if (Json* rows = memberMut(detection, "contacts"); rows && rows->is_array())
    for (Json& row : *rows)
      if (row.is_object() && row.contains(key)) fn(row);
  if (Json* pad = memberMut(detection, "exposed_pad"); pad && pad->is_object() && pad->contains(key)) fn(*pad);
}

// Turns the detection's "face_refs" ([part instance, face number], taken before meshing)
// into the primitives those faces became in the now meshed document ([part instance,
// primitive], "primitive_frame": "instance"); unmeshed, it only drops them.
void bindMeshPrimitives(Json& detection, const StepDocument& step) {
  if (!detection.is_object()) return;
  const std::vector<std::vector<int>> primitives = meshPrimitives(step);
  std::vector<int> perInstance;
  for (const auto& ofFace : primitives)
    perInstance.push_back(static_cast<int>(std::count_if(ofFace.begin(), ofFace.end(), [](int p) { return p >= 0; })));
  const bool meshed = std::any_of(perInstance.begin(), perInstance.end(), [](int n) { return n > 0; });
  eachOwnerOf(detection, "face_refs", [&](Json& owner) {
    if (meshed) {
      Json out = Json::array();
      for (const Json& ref : owner["face_refs"]) {
        const size_t instance = ref.at(0).get<size_t>(), ordinal = ref.at(1).get<size_t>();
        if (instance < primitives.size() && ordinal < primitives[instance].size() && primitives[instance][ordinal] >= 0)
          out.push_back(Json::array({instance, primitives[instance][ordinal]}));
      }
      owner["primitives"] = std::move(out);
    }
    owner.erase("face_refs");
  });
  if (meshed) {
    // bindDetectionToGlb turns [instance, primitive] into glTF node indices once the GLB is written.
    detection["primitive_frame"] = "instance";
    detection["mesh_instances"] = perInstance;
  }
}

}  // namespace

void bindDetectionToGlb(Json& detection, const Json& gltf) {
  if (!detection.is_object() || stringMember(detection, "primitive_frame").value_or("") != "instance") return;
  std::vector<long> nodeOf;  // part instance → glTF node, -1 for an instance without primitives
  bool exact = false;
  if (const Json* counts = member(detection, "mesh_instances"); counts && counts->is_array()) {
    const std::vector<size_t> meshNodes = meshNodesInSceneOrder(gltf);
    size_t next = 0;
    exact = true;
    for (const Json& n : *counts) {
      const size_t want = n.is_number_integer() && n.get<long>() > 0 ? n.get<size_t>() : 0;
      if (want == 0) {
        nodeOf.push_back(-1);
        continue;
      }
      if (next >= meshNodes.size() || primitiveCount(gltf, meshNodes[next]) != want) {
        exact = false;
        break;
      }
      nodeOf.push_back(static_cast<long>(meshNodes[next++]));
    }
    exact = exact && next == meshNodes.size();
  }
  eachOwnerOf(detection, "primitives", [&](Json& owner) {
    Json out = Json::array();
    for (const Json& ref : owner["primitives"]) {
      const long k = ref.at(0).get<long>();
      if (!exact || k < 0 || static_cast<size_t>(k) >= nodeOf.size() || nodeOf[k] < 0) {
        exact = false;
        break;
      }
      out.push_back(Json::array({nodeOf[k], ref.at(1)}));
    }
    owner["primitives"] = std::move(out);
  });
  // A writer that numbered differently leaves no references at all: a wrong
  // one would show another face as a pin.
  if (!exact) eachOwnerOf(detection, "primitives", [](Json& owner) { owner.erase("primitives"); });
  detection.erase("mesh_instances");
  if (exact) detection["primitive_frame"] = "gltf";
  else detection.erase("primitive_frame");
}

// Stores triangles on the document's own faces and returns the settings used. `unitMm` is the
// length of one document unit in millimetres and must be positive, as it is divided by below.
Result<MeshSettings> meshDocument(const Handle(TDocStd_Document)& doc, double unitMm, bool parallel) {
  try {
    TDF_LabelSequence labels = freeShapes(doc);
    // The box spans all free shapes before any is meshed, so one tolerance applies to the whole
    // document. It is measured on the geometry, not on triangles from an earlier mesh.
    Bnd_Box box;
    for (int i = 1; i <= labels.Length(); ++i) {
      TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(labels.Value(i));
      if (!shape.IsNull()) BRepBndLib::Add(shape, box, false);
    }
    double diagMm = box.IsVoid() ? 1.0 : std::sqrt(box.SquareExtent()) * unitMm;
    MeshSettings s = meshSettingsForDiagonal(diagMm);
    for (int i = 1; i <= labels.Length(); ++i) {
      TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(labels.Value(i));
      if (shape.IsNull()) continue;
      // The constructor does the meshing. The tolerance goes back into document units: an inch
      // file with a diagonal of 1 has 25.4 mm, hence 0.0254 mm, hence 0.001 inch. The false makes
      // it an absolute distance, not one relative to edge size.
      BRepMesh_IncrementalMesh mesher(shape, s.linearDeflectionMm / unitMm, false, s.angularDeflectionRad, parallel);
    }
    return s;
  } catch (const Standard_Failure& e) {
    return fail(std::string("meshing failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
}

Status writeGlb(const Handle(TDocStd_Document)& doc, double unitMm, const std::string& glbPath) {
  try {
    RWGltf_CafWriter writer(glbPath.c_str(), true);
    RWMesh_CoordinateSystemConverter conv;
    // The page's scene is Z up like the STEP file, so only the unit changes.
    conv.SetInputLengthUnit(unitMm * 0.001);
    conv.SetInputCoordinateSystem(RWMesh_CoordinateSystem_Zup);
    conv.SetOutputLengthUnit(1.0);
    conv.SetOutputCoordinateSystem(RWMesh_CoordinateSystem_Zup);
    writer.SetCoordinateSystemConverter(conv);
    // The outline tree shows product and assembly names.
    writer.SetNodeNameFormat(RWMesh_NameFormat_ProductOrInstance);
    // One primitive per face: contact discovery clusters faces into pins.
    writer.SetMergeFaces(false);
    TColStd_IndexedDataMapOfStringString info;
    info.Add("generator", "narvo-meshcast");
    if (!writer.Perform(doc, info, Message_ProgressRange())) return fail("GLB write failed");
  } catch (const Standard_Failure& e) {
    return fail(std::string("GLB write failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
  return okStatus();
}

Result<Json> glbJson(std::string_view glb) {
  // The 20 bytes are the 12-byte file header plus the first chunk's length and type, so the reads
  // below stay in range.
  if (glb.size() < 20 || glb.substr(0, 4) != "glTF") return fail("not a GLB file");
  if (readU32(glb, 4) != 2) return fail("GLB version is not 2");
  uint32_t total = readU32(glb, 8);
  uint32_t chunkLen = readU32(glb, 12);
  // Compared by subtraction because 20 + chunkLen could wrap in 32 bits. Bytes beyond the stated
  // total are tolerated.
  if (total > glb.size() || chunkLen > glb.size() - 20 || glb.substr(16, 4) != "JSON") {
    return fail("GLB JSON chunk missing or truncated");
  }
  auto json = parseJson(glb.substr(20, chunkLen));
  if (!json || !json->is_object()) return fail("GLB JSON chunk does not parse");
  return *json;
}

Result<GlbSummary> summarizeGlb(std::string_view glb) {
  auto json = glbJson(glb);
  if (!json) return json.error();
  const Json& j = *json;
  GlbSummary s;
  if (auto it = j.find("nodes"); it != j.end() && it->is_array()) s.nodes = static_cast<uint32_t>(it->size());
  const Json* accessors = member(j, "accessors");
  if (auto it = j.find("meshes"); it != j.end() && it->is_array()) {
    for (const Json& mesh : *it) {
      const Json* prims = member(mesh, "primitives");
      if (!prims || !prims->is_array()) continue;
      // Counts primitives, not glTF meshes; with faces left unmerged by writeGlb that is one per
      // face.
      s.meshes += static_cast<uint32_t>(prims->size());
      for (const Json& p : *prims) {
        const Json* idx = member(p, "indices");
        if (!idx || !idx->is_number_unsigned() || !accessors || !accessors->is_array()) continue;
        size_t a = idx->get<size_t>();
        if (a >= accessors->size()) continue;
        const Json* count = member((*accessors)[a], "count");
        // Three indices make a triangle. A primitive without indices still counted as a mesh above
        // but adds no triangles.
        if (count && count->is_number_unsigned()) s.triangles += count->get<uint64_t>() / 3;
      }
    }
  }
  if (auto it = j.find("materials"); it != j.end() && it->is_array()) {
    int n = 0;
    for (const Json& m : *it) {
      Json entry;
      auto name = stringMember(m, "name");
      entry["name"] = name ? *name : "material_" + std::to_string(n);
      // White is what glTF prescribes for a material without a base colour.
      Json color = Json::array({1.0, 1.0, 1.0, 1.0});
      if (const Json* pbr = member(m, "pbrMetallicRoughness")) {
        const Json* f = member(*pbr, "baseColorFactor");
        if (f && f->is_array() && f->size() >= 3) color = *f;
      }
      entry["baseColor"] = color;
      if (const Json* extras = member(m, "extras"))
        if (auto cls = stringMember(*extras, "narvo_class")) entry["class"] = *cls;
      s.materials.push_back(entry);
      ++n;
    }
  }
  return s;
}

// Each material names the class its colour gives (extras.narvo_class), so the
// page's Outline groups parts by the rule the detection used.
static void tagMaterialClasses(Json& gltf) {
  Json* materials = gltf.contains("materials") ? &gltf["materials"] : nullptr;
  if (!materials || !materials->is_array()) return;
  for (Json& m : *materials) {
    // Extras of another type cannot take a key, so such a material is left as it is.
    if (!m.is_object() || (m.contains("extras") && !m["extras"].is_object())) continue;
    std::optional<std::array<double, 3>> rgb;
    if (const Json* pbr = member(m, "pbrMetallicRoughness"))
      if (const Json* f = member(*pbr, "baseColorFactor"); f && f->is_array() && f->size() >= 3 &&
                                                          (*f)[0].is_number() && (*f)[1].is_number() && (*f)[2].is_number())
        rgb = std::array<double, 3>{(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>()};
    // A material without a readable colour is still classed, from an empty value.
    m["extras"]["narvo_class"] = checks::colourClass(rgb);
  }
}

Result<std::string> withGlbExtras(std::string_view glb, const std::string& key, const Json& value) {
  auto json = glbJson(glb);
  if (!json) return json.error();
  (*json)["extras"][key] = value;
  tagMaterialClasses(*json);
  std::string text = compactJson(*json);
  // 10 bytes gain two spaces and 12 gain none; spaces keep the chunk valid JSON.
  text.append((4 - text.size() % 4) % 4, ' ');  // chunks stay 4-byte aligned
  // Where the old JSON chunk ended, taken from the input's own length field. Whatever follows is
  // copied unchanged: buffer offsets count from the start of the binary data, so a longer JSON
  // chunk does not disturb them.
  const size_t rest = 20 + readU32(glb, 12);
  std::string out;
  out.reserve(20 + text.size() + glb.size() - rest);
  auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  out.append("glTF", 4);
  u32(2);
  // The total covers both headers, the padded JSON and the copied remainder.
  u32(static_cast<uint32_t>(20 + text.size() + (glb.size() - rest)));
  u32(static_cast<uint32_t>(text.size()));
  out.append("JSON", 4);
  out += text;
  out.append(glb.substr(rest));
  return out;
}

Result<GlbSummary> convertStepToGlb(const std::string& stepPath, const std::string& glbPath, bool parallelMesh) {
  auto step = readStepFile(stepPath);
  if (!step) return step.error();
  // The step metadata rides along in the GLB, so a client that converts never
  // has the STEP parsed a second time for it. It is taken before the healing's
  // last passes, on the shapes a detection alone reads, so page and `detect`
  // agree; once meshed, its detection names the primitives each contact became.
  // A failure only leaves it out.
  std::optional<Json> meta;
  try {
    meta = stepMetadata(*step, true);
  } catch (const Standard_Failure&) {
  }
  finishHealing(*step);
  auto meshed = meshDocument(step->doc, step->unitMm, parallelMesh);
  if (!meshed) return meshed.error();
  if (meta && meta->contains("detection")) bindMeshPrimitives((*meta)["detection"], *step);
  if (auto st = writeGlb(step->doc, step->unitMm, glbPath); !st) return st.error();
  auto bytes = readFile(glbPath);
  if (!bytes) return fail("GLB write failed: " + bytes.message());
  if (meta) {
    if (auto gltf = glbJson(*bytes); gltf && meta->contains("detection")) bindDetectionToGlb((*meta)["detection"], *gltf);
    auto with = withGlbExtras(*bytes, kGlbStepMetaKey, *meta);
    if (!with) return with.error();
    // Written in place: the worker's output path may be an in-memory file.
    std::FILE* out = std::fopen(glbPath.c_str(), "wb");
    const bool written = out && std::fwrite(with->data(), 1, with->size(), out) == with->size();
    if (out && std::fclose(out) != 0) return fail("GLB write failed: " + glbPath);
    if (!written) return fail("GLB write failed: " + glbPath);
    *bytes = std::move(*with);
  }
  return summarizeGlb(*bytes);
}

}  // namespace pf::meshcast
