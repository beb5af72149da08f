#include "meshcast/step_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <NCollection_DataMap.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>
#include <XCAFPrs_IndexedDataMapOfShapeStyle.hxx>

#include "meshcast/contact_rules.h"

namespace pf::meshcast {

namespace {

// The page's colour rules (web/page/outline/tree.js, inferMaterialType) on the
// linear colour the GLB carries. Our GLB materials are named mat_N, so on the
// page a face without colour ends up "other"; so here.
std::string colourType(const std::optional<Vec3>& c) {
  if (!c) return "other";
  const double r = (*c)[0], g = (*c)[1], b = (*c)[2];
  const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  if (r > 0.55 && g > 0.35 && b < 0.45 && r > b + 0.15) return "contact";
  if (std::abs(r - g) < 0.12 && std::abs(g - b) < 0.12 && lum > 0.5) return "pin";
  if (r > 0.55 && g < 0.3 && b < 0.3) return "marker";
  if (lum < 0.22) return "body";
  return "other";
}

struct FaceRec {
  TopoDS_Face face;  // located as placed in the model
  Box3 box;          // model's own axes, mm
  std::optional<Vec3> colour;
  GeomAbs_SurfaceType surface = GeomAbs_OtherSurface;
  int group = -1;
  // Where the face went in a GLB written from the meshed document: the part
  // instance (leaf of the document tree, in explorer order) and the primitive
  // within its mesh; -1 for a face without triangulation, which the writer skips.
  int instance = -1;
  int primitive = -1;
};

struct Group {
  std::string type;
  std::optional<Vec3> colour;
  std::vector<int> faces;
};

// Face colours as the GLB writer resolves them: a face's own style, else the
// style of a solid or shell holding it, else the part's.
NCollection_DataMap<TopoDS_Shape, XCAFPrs_Style, TopTools_ShapeMapHasher> faceStyles(const TDF_Label& label,
                                                                                       const XCAFPrs_Style& partStyle) {
  NCollection_DataMap<TopoDS_Shape, XCAFPrs_Style, TopTools_ShapeMapHasher> out;
  XCAFPrs_IndexedDataMapOfShapeStyle styles;
  XCAFPrs::CollectStyleSettings(label, TopLoc_Location(), styles);
  for (int type = TopAbs_FACE; type >= TopAbs_COMPOUND; --type) {
    for (XCAFPrs_IndexedDataMapOfShapeStyle::Iterator it(styles); it.More(); it.Next()) {
      const TopoDS_Shape& key = it.Key();
      if (key.ShapeType() != type) continue;
      XCAFPrs_Style style = it.Value();
      if (!style.IsSetColorSurf() && partStyle.IsSetColorSurf()) style.SetColorSurf(partStyle.GetColorSurfRGBA());
      TopoDS_Shape bare = key.Located(TopLoc_Location());
      if (type == TopAbs_FACE) {
        out.Bind(bare, style);
      } else {
        for (TopExp_Explorer fx(bare, TopAbs_FACE); fx.More(); fx.Next())
          if (!out.IsBound(fx.Current())) out.Bind(fx.Current(), style);
      }
    }
  }
  return out;
}

// The primitives a glTF writer makes of one part: its faces in explorer order
// that carry triangles, each once.
int primitiveOf(const TopoDS_Face& face, TopTools_MapOfShape& seen, int& next) {
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
  if (tri.IsNull() || tri->NbTriangles() == 0 || !seen.Add(face)) return -1;
  return next++;
}

std::vector<FaceRec> collectFaces(const StepDocument& step, std::vector<int>* primitivesPerInstance = nullptr) {
  std::vector<FaceRec> faces;
  int instance = -1;
  for (XCAFPrs_DocumentExplorer ex(step.doc, XCAFPrs_DocumentExplorerFlags_None); ex.More(); ex.Next()) {
    const XCAFPrs_DocumentNode& node = ex.Current();
    if (node.IsAssembly) continue;
    ++instance;
    int primitives = 0;
    TopTools_MapOfShape seen;
    TopoDS_Shape shape;
    if (!XCAFDoc_ShapeTool::GetShape(node.RefLabel, shape) || shape.IsNull()) {
      if (primitivesPerInstance) primitivesPerInstance->push_back(0);
      continue;
    }
    auto styles = faceStyles(node.RefLabel, node.Style);
    for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
      FaceRec f;
      const TopoDS_Face& bare = TopoDS::Face(fx.Current());
      f.instance = instance;
      f.primitive = primitiveOf(bare, seen, primitives);
      f.face = TopoDS::Face(bare.Moved(node.Location));
      const XCAFPrs_Style* style = styles.Seek(bare.Located(TopLoc_Location()));
      if (style == nullptr) style = &node.Style;
      if (style->IsSetColorSurf()) {
        const Quantity_Color& c = style->GetColorSurf();
        f.colour = Vec3{c.Red(), c.Green(), c.Blue()};
      }
      f.surface = BRepAdaptor_Surface(f.face, false).GetType();
      Bnd_Box b = exactFaceBox(f.face);
      if (b.IsVoid()) continue;
      double x0, y0, z0, x1, y1, z1;
      b.Get(x0, y0, z0, x1, y1, z1);
      f.box.min = {x0 * step.unitMm, y0 * step.unitMm, z0 * step.unitMm};
      f.box.max = {x1 * step.unitMm, y1 * step.unitMm, z1 * step.unitMm};
      faces.push_back(std::move(f));
    }
    if (primitivesPerInstance) primitivesPerInstance->push_back(primitives);
  }
  return faces;
}

// Faces of one colour in order of their first face, as the page groups primitives.
std::vector<Group> groupByColour(std::vector<FaceRec>& faces) {
  std::vector<Group> groups;
  std::map<std::string, int> byKey;
  for (size_t i = 0; i < faces.size(); ++i) {
    std::string key = "none";
    if (faces[i].colour) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.5f,%.5f,%.5f", (*faces[i].colour)[0], (*faces[i].colour)[1],
                    (*faces[i].colour)[2]);
      key = buf;
    }
    auto [it, fresh] = byKey.try_emplace(key, static_cast<int>(groups.size()));
    if (fresh) groups.push_back({colourType(faces[i].colour), faces[i].colour, {}});
    groups[it->second].faces.push_back(static_cast<int>(i));
    faces[i].group = it->second;
  }
  return groups;
}

const Group* firstOfType(const std::vector<Group>& groups, const std::string& type) {
  for (const Group& g : groups)
    if (g.type == type) return &g;
  return nullptr;
}

Box3 boxOf(const std::vector<FaceRec>& faces, const std::vector<int>& idx) {
  Box3 b;
  for (int i : idx) b.add(faces[i].box);
  return b;
}

// ── Up axis ──────────────────────────────────────────────
struct UpAxis {
  int axis = 2;  // 0 x, 1 y, 2 z
  int sign = 1;
  std::string name() const { return std::string(sign > 0 ? "+" : "-") + "XYZ"[axis]; }
};

// The thinnest axis of the body. Z stays unless another axis is clearly (20 %)
// thinner: tall packages (TO-92, pin headers) stand on Z with a narrow side.
// The direction: the marker sits above the body's middle, the leads below it.
UpAxis judgeUpAxis(const std::vector<FaceRec>& faces, const std::vector<Group>& groups) {
  UpAxis up;
  const Group* body = firstOfType(groups, "body");
  std::vector<int> all(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) all[i] = static_cast<int>(i);
  const Box3 bodyBox = boxOf(faces, body ? body->faces : all);
  if (bodyBox.empty()) return up;
  const double size[3] = {bodyBox.max[0] - bodyBox.min[0], bodyBox.max[1] - bodyBox.min[1],
                          bodyBox.max[2] - bodyBox.min[2]};
  int thin = 2;
  for (int k = 0; k < 2; ++k)
    if (size[k] < 0.8 * size[2] && size[k] < size[thin]) thin = k;
  up.axis = thin;
  const double mid = (bodyBox.min[thin] + bodyBox.max[thin]) / 2;
  const Group* marker = firstOfType(groups, "marker");
  if (marker) {
    up.sign = boxOf(faces, marker->faces).centre()[thin] >= mid ? 1 : -1;
    return up;
  }
  for (const char* type : {"pin", "contact"}) {
    if (const Group* g = firstOfType(groups, type)) {
      up.sign = boxOf(faces, g->faces).centre()[thin] <= mid ? 1 : -1;
      return up;
    }
  }
  return up;
}

// Turns a point of the model's axes into the frame whose +Z is `up`, by a
// quarter or half turn (lengths and handedness stay).
Vec3 toUpFrame(const UpAxis& up, const Vec3& p) {
  const double x = p[0], y = p[1], z = p[2];
  switch (up.axis * 2 + (up.sign > 0 ? 0 : 1)) {
    case 0: return {-z, y, x};   // +X up
    case 1: return {z, y, -x};   // -X up
    case 2: return {x, -z, y};   // +Y up
    case 3: return {x, z, -y};   // -Y up
    case 5: return {x, -y, -z};  // -Z up
    default: return p;
  }
}

Box3 toUpFrame(const UpAxis& up, const Box3& b) {
  Vec3 a = toUpFrame(up, b.min), c = toUpFrame(up, b.max);
  Box3 out;
  for (int k = 0; k < 3; ++k) {
    out.min[k] = std::min(a[k], c[k]);
    out.max[k] = std::max(a[k], c[k]);
  }
  return out;
}

// ── Pieces ───────────────────────────────────────────────
// Faces of one group joined where they share an edge.
std::vector<Piece> piecesOf(const std::vector<FaceRec>& faces, const std::vector<int>& members) {
  std::vector<int> parent(members.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto find = [&parent](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  NCollection_DataMap<TopoDS_Shape, int, TopTools_ShapeMapHasher> owner;
  for (size_t i = 0; i < members.size(); ++i) {
    for (TopExp_Explorer ex(faces[members[i]].face, TopAbs_EDGE); ex.More(); ex.Next()) {
      if (const int* o = owner.Seek(ex.Current())) {
        int a = find(static_cast<int>(i)), b = find(*o);
        if (a != b) parent[a] = b;
      } else {
        owner.Bind(ex.Current(), static_cast<int>(i));
      }
    }
  }
  std::map<int, size_t> at;
  std::vector<Piece> out;
  for (size_t i = 0; i < members.size(); ++i) {
    int r = find(static_cast<int>(i));
    auto [it, fresh] = at.try_emplace(r, out.size());
    if (fresh) out.emplace_back();
    Piece& p = out[it->second];
    const FaceRec& f = faces[members[i]];
    p.faces.push_back(members[i]);
    p.box.add(f.box);
    p.spherical = p.spherical || f.surface == GeomAbs_Sphere;
    p.cylindrical = p.cylindrical || f.surface == GeomAbs_Cylinder;
  }
  for (Piece& p : out) p.centroid = p.box.centre();
  return out;
}

// ── Pin-1 marker ─────────────────────────────────────────
struct Marker {
  Vec3 centre{};
  std::string kind;  // "colour" or "dimple"
  Box3 box;
};

// A small separately coloured feature (the smallest marker- or other-coloured
// group of at most three faces, as the page picks it)…
std::optional<Marker> colourMarker(const std::vector<FaceRec>& faces, const std::vector<Group>& groups) {
  const Group* best = nullptr;
  for (const Group& g : groups) {
    if (g.type != "marker" && !(g.type == "other" && g.faces.size() <= 3)) continue;
    if (!best || g.faces.size() < best->faces.size()) best = &g;
  }
  if (!best) return std::nullopt;
  Marker m;
  m.kind = "colour";
  for (int i : best->faces) {
    Vec3 c = faces[i].box.centre();
    for (int k = 0; k < 3; ++k) m.centre[k] += c[k] / static_cast<double>(best->faces.size());
    m.box.add(faces[i].box);
  }
  return m;
}

// …or a dimple: a small curved face sunk into the top of the body, off its
// middle lines (a DIP's end notch sits on a middle line and is no corner).
std::optional<Marker> dimpleMarker(const std::vector<FaceRec>& faces, const Box3& body) {
  const double w = body.max[0] - body.min[0], d = body.max[1] - body.min[1], h = body.max[2] - body.min[2];
  const Vec3 mid = body.centre();
  std::optional<Marker> best;
  double bestReach = 0;
  for (const FaceRec& f : faces) {
    if (f.surface != GeomAbs_Cylinder && f.surface != GeomAbs_Sphere && f.surface != GeomAbs_Cone &&
        f.surface != GeomAbs_Torus)
      continue;
    const double fw = f.box.max[0] - f.box.min[0], fd = f.box.max[1] - f.box.min[1];
    const bool nearTop = body.max[2] - f.box.max[2] <= 0.02 * h + 1e-3 && f.box.min[2] >= mid[2];
    const bool small = std::max(fw, fd) <= 0.35 * std::min(w, d) && std::max(fw, fd) > 0;
    const bool inside = f.box.min[0] > body.min[0] && f.box.max[0] < body.max[0] && f.box.min[1] > body.min[1] &&
                        f.box.max[1] < body.max[1];
    const Vec3 c = f.box.centre();
    const double ox = std::abs(c[0] - mid[0]) / (w / 2), oy = std::abs(c[1] - mid[1]) / (d / 2);
    if (!nearTop || !small || !inside || ox < 0.2 || oy < 0.2) continue;
    const double reach = ox + oy;
    if (!best || reach > bestReach) {
      best = Marker{c, "dimple", f.box};
      bestReach = reach;
    }
  }
  return best;
}

// The corner of the top view the point lies in; north is +y, the back.
std::string cornerOf(const Vec3& p, const Vec3& centre) {
  return std::string(p[1] >= centre[1] ? "N" : "S") + (p[0] >= centre[0] ? "E" : "W");
}

// ── JSON ─────────────────────────────────────────────────
double round4(double v) { return std::round(v * 1e4) / 1e4 + 0.0; }

Json vec(const Vec3& v) { return Json::array({round4(v[0]), round4(v[1]), round4(v[2])}); }

Json boxJson(const Box3& b) {
  if (b.empty()) return nullptr;
  return Json{{"min", vec(b.min)},
              {"max", vec(b.max)},
              {"size", vec({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]})}};
}

std::string contactKind(const Contact& c, const ContactResult& r) {
  if (r.layout == "thru-hole") return "leg";
  if (c.spherical) return "ball";
  return r.host == "contact" ? "pad" : "lead";
}

}  // namespace

Bnd_Box exactFaceBox(const TopoDS_Face& face) {
  Bnd_Box b;
  switch (BRepAdaptor_Surface(face, false).GetType()) {
    case GeomAbs_Sphere:
    case GeomAbs_Torus:
      BRepBndLib::Add(face, b, false);
      break;
    default:
      BRepBndLib::AddOptimal(face, b, false, false);
  }
  return b;
}

Json detectChip(const StepDocument& step) {
  std::vector<int> meshInstances;
  std::vector<FaceRec> faces = collectFaces(step, &meshInstances);
  const bool meshed = std::any_of(meshInstances.begin(), meshInstances.end(), [](int n) { return n > 0; });
  // The primitives a set of faces became, as [instance, primitive] pairs;
  // glb_convert turns them into glTF node indices once the GLB is written.
  auto primitivesOf = [&faces](const std::vector<int>& idx) {
    Json out = Json::array();
    for (int i : idx)
      if (faces[i].primitive >= 0) out.push_back(Json::array({faces[i].instance, faces[i].primitive}));
    return out;
  };
  std::vector<Group> groups = groupByColour(faces);
  const UpAxis up = judgeUpAxis(faces, groups);
  for (FaceRec& f : faces) f.box = toUpFrame(up, f.box);

  ContactInput in;
  Box3 model;
  for (const FaceRec& f : faces) {
    in.faces.push_back(f.box);
    model.add(f.box);
  }
  const Group* pins = firstOfType(groups, "pin");
  const Group* contacts = firstOfType(groups, "contact");
  const Group* body = firstOfType(groups, "body");
  in.hasPins = pins != nullptr;
  in.hasContacts = contacts != nullptr;
  in.hasBody = body != nullptr;
  if (pins) in.pinPieces = piecesOf(faces, pins->faces);
  if (contacts) {
    in.contactPieces = piecesOf(faces, contacts->faces);
    in.contactFaceCount = contacts->faces.size();
  }
  if (body) in.body = boxOf(faces, body->faces);

  std::optional<Marker> marker = colourMarker(faces, groups);
  if (!marker && in.body) marker = dimpleMarker(faces, *in.body);
  if (marker) in.marker = marker->centre;

  ContactResult found = discoverContacts(in);
  const double seat = model.empty() ? 0.0 : model.min[2];

  Json contactRows = Json::array();
  for (const Contact& c : found.contacts) {
    contactRows.push_back(Json{{"id", c.id},
                               {"side", c.side},
                               {"kind", contactKind(c, found)},
                               {"centre_mm", vec(c.centroid)},
                               {"foot_mm", vec(c.foot.empty() ? c.centroid : c.foot.centre())},
                               {"box_mm", boxJson(c.box)},
                               {"faces", c.faces.size()}});
    if (meshed) contactRows.back()["primitives"] = primitivesOf(c.faces);
  }
  Json exposed = nullptr;
  if (found.exposedPad) {
    exposed = Json{{"box_mm", boxJson(found.exposedPad->box)},
                   {"centre_mm", vec(found.exposedPad->box.centre())},
                   {"faces", found.exposedPad->faces.size()}};
    if (meshed) exposed["primitives"] = primitivesOf(found.exposedPad->faces);
  }
  Json bodyJson = nullptr;
  if (in.body) {
    // A datasheet's body thickness is the seated height; legs reaching far
    // below the body (through-hole) are not the seat.
    const double bottom = in.body->min[2];
    const double seated = in.body->max[2] - (bottom - seat <= 0.5 ? seat : bottom);
    bodyJson = Json{{"box_mm", boxJson(*in.body)}, {"seated_height_mm", round4(seated)}};
  }
  Json markerJson = nullptr;
  if (marker) {
    const Vec3 centre = in.body ? in.body->centre() : model.centre();
    markerJson = Json{{"kind", marker->kind},
                      {"centre_mm", vec(marker->centre)},
                      {"box_mm", boxJson(marker->box)},
                      {"corner", cornerOf(marker->centre, centre)}};
  }
  Json groupRows = Json::array();
  for (const Group& g : groups) {
    groupRows.push_back(Json{{"type", g.type},
                             {"color", g.colour ? Json::array({round4((*g.colour)[0]), round4((*g.colour)[1]),
                                                               round4((*g.colour)[2])})
                                                : Json(nullptr)},
                             {"faces", g.faces.size()}});
  }
  auto pitch = contactPitch(found);
  Json out{{"frame", "z-up"},
              {"up_axis", up.name()},
              {"seating_plane_z_mm", round4(seat)},
              {"model_box_mm", boxJson(model)},
              {"body", bodyJson},
              {"groups", groupRows},
              {"contact_host", found.host.empty() ? Json(nullptr) : Json(found.host)},
              {"layout", found.layout.empty() ? Json(nullptr) : Json(found.layout)},
              {"contact_count", found.contacts.size()},
              {"contacts", contactRows},
              {"exposed_pad", exposed},
              {"pitch_mm", pitch ? Json(round4(*pitch)) : Json(nullptr)},
              {"pin1_marker", markerJson},
              {"pin1_source", found.pin1Source},
              {"numbering", "counter-clockwise from pin 1 seen from the top"}};
  if (meshed) {
    out["primitive_frame"] = "instance";
    out["mesh_instances"] = meshInstances;
  }
  return out;
}

}  // namespace pf::meshcast
