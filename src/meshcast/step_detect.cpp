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

#include "checks/colour_class.h"
#include "common/detection_revision.h"
#include "meshcast/contact_rules.h"

namespace pf::meshcast {

namespace {

struct FaceRec {
  TopoDS_Face face;  // located as placed in the model
  Box3 box;          // model's own axes, mm
  std::optional<Vec3> colour;
  GeomAbs_SurfaceType surface = GeomAbs_OtherSurface;
  int group = -1;
  // The face's place in the document: its part instance (eachPartInstance's order) and
  // its number among that part's faces. A mesh's primitives are found by it.
  int instance = -1;
  int ordinal = -1;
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

// Each part instance in the order a glTF writer meets them (the document explorer's
// leaves), with its shape, null for a part without one. Faces are taken from each in
// TopExp_Explorer order: the detection's face numbers and a mesh's primitives agree.
template <typename Fn>
void eachPartInstance(const StepDocument& step, Fn fn) {
  for (XCAFPrs_DocumentExplorer ex(step.doc, XCAFPrs_DocumentExplorerFlags_None); ex.More(); ex.Next()) {
    const XCAFPrs_DocumentNode& node = ex.Current();
    if (node.IsAssembly) continue;
    TopoDS_Shape shape;
    if (!XCAFDoc_ShapeTool::GetShape(node.RefLabel, shape)) shape.Nullify();
    fn(node, shape);
  }
}

std::vector<FaceRec> collectFaces(const StepDocument& step, FaceBoxes& known) {
  std::vector<FaceRec> faces;
  int instance = -1;
  eachPartInstance(step, [&](const XCAFPrs_DocumentNode& node, const TopoDS_Shape& shape) {
    ++instance;
    if (shape.IsNull()) return;
    auto styles = faceStyles(node.RefLabel, node.Style);
    int ordinal = -1;
    for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
      FaceRec f;
      const TopoDS_Face& bare = TopoDS::Face(fx.Current());
      f.instance = instance;
      f.ordinal = ++ordinal;
      f.face = TopoDS::Face(bare.Moved(node.Location));
      const XCAFPrs_Style* style = styles.Seek(bare.Located(TopLoc_Location()));
      if (style == nullptr) style = &node.Style;
      if (style->IsSetColorSurf()) {
        const Quantity_Color& c = style->GetColorSurf();
        f.colour = Vec3{c.Red(), c.Green(), c.Blue()};
      }
      f.surface = BRepAdaptor_Surface(f.face, false).GetType();
      const Bnd_Box& b = exactFaceBox(f.face, known);
      if (b.IsVoid()) continue;
      double x0, y0, z0, x1, y1, z1;
      b.Get(x0, y0, z0, x1, y1, z1);
      f.box.min = {x0 * step.unitMm, y0 * step.unitMm, z0 * step.unitMm};
      f.box.max = {x1 * step.unitMm, y1 * step.unitMm, z1 * step.unitMm};
      faces.push_back(std::move(f));
    }
  });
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
    if (fresh) groups.push_back({checks::colourClass(faces[i].colour), faces[i].colour, {}});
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

// Two pieces alike as leads: the same size on every axis and the same lowest point, to a
// fiftieth of a millimetre or 2 %.
bool sameLeadShape(const Box3& a, const Box3& b) {
  auto near = [](double x, double y) { return std::abs(x - y) <= std::max(0.02, 0.02 * std::max(std::abs(x), std::abs(y))); };
  for (int k = 0; k < 3; ++k)
    if (!near(a.max[k] - a.min[k], b.max[k] - b.min[k])) return false;
  return std::abs(a.min[2] - b.min[2]) <= 0.02;
}

// ── Up axis ──────────────────────────────────────────────
struct UpAxis {
  int axis = 2;  // 0 x, 1 y, 2 z
  int sign = 1;
  std::string name() const { return std::string(sign > 0 ? "+" : "-") + "XYZ"[axis]; }
};

// Z up is the convention of KiCad's models and of STEP from CAD tools, so a
// model is turned only on strong evidence: its contacts seat on another face
// of the model's box. A contact piece seats on a face when it reaches within
// kSeatingReachMm (or a tenth of the model's extent) of it. Another face wins
// only when three quarters of the pieces seat on it and at most a quarter as
// many seat on the bottom: pin headers and DirectFETs have contacts that reach
// the top as well as the bottom, and tall parts stand on a narrow side.
UpAxis judgeUpAxis(const std::vector<FaceRec>& faces, const std::vector<Piece>& contactPieces) {
  UpAxis up;
  if (contactPieces.size() < 2) return up;
  Box3 model;
  for (const FaceRec& f : faces) model.add(f.box);
  size_t seated[3][2] = {};  // axis, then the min and max face
  for (int k = 0; k < 3; ++k) {
    const double reach = std::min(kSeatingReachMm, 0.1 * (model.max[k] - model.min[k]));
    for (const Piece& p : contactPieces) {
      seated[k][0] += p.box.min[k] <= model.min[k] + reach;
      seated[k][1] += p.box.max[k] >= model.max[k] - reach;
    }
  }
  int bestAxis = 2, bestSide = 0;
  for (int k = 0; k < 3; ++k)
    for (int side = 0; side < 2; ++side)
      if (seated[k][side] > seated[bestAxis][bestSide]) {
        bestAxis = k;
        bestSide = side;
      }
  const size_t n = contactPieces.size(), best = seated[bestAxis][bestSide], bottom = seated[2][0];
  if (bestAxis == 2 && bestSide == 0) return up;
  if (best < 2 || best * 4 < n * 3 || bottom * 4 > best) return up;
  up.axis = bestAxis;
  up.sign = bestSide == 0 ? 1 : -1;  // seated on the min face: up is +axis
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

// ── Pin-1 marker ─────────────────────────────────────────
struct Marker {
  Vec3 centre{};
  std::string kind;  // "colour" or "dimple"
  Box3 box;
};

// A marker is small beside the body and lies off its centre, towards a
// corner or an end, in its upper half. That keeps a resistor's ceramic, a TO
// can's centred window and a socket's contact openings out, and lets a
// diode's cathode band in (pin 1 is the cathode in KiCad).
bool markerLike(const Box3& m, const Box3& body) {
  const double w = body.max[0] - body.min[0], d = body.max[1] - body.min[1];
  if (m.empty() || w <= 0 || d <= 0) return false;
  const Vec3 c = m.centre(), mid = body.centre();
  const bool small = m.footArea() <= 0.25 * w * d;
  const bool offCentre = std::abs(c[0] - mid[0]) >= 0.25 * w / 2 || std::abs(c[1] - mid[1]) >= 0.25 * d / 2;
  const bool upper = m.max[2] >= mid[2];
  return small && offCentre && upper;
}

// A separately coloured feature: a marker-coloured group, an other-coloured
// one, or a dark group beside the body's main one (a MiniMELF's red band is
// as dark as its glass), that looks like a marker; marker-coloured first,
// then the smallest.
std::optional<Marker> colourMarker(const std::vector<FaceRec>& faces, const std::vector<Group>& groups,
                                   const Group* mainBody, const Box3& body) {
  const Group* best = nullptr;
  Box3 bestBox;
  for (const Group& g : groups) {
    const bool candidate = g.type == "marker" || g.type == "other" || (g.type == "body" && &g != mainBody);
    if (!candidate) continue;
    const Box3 b = boxOf(faces, g.faces);
    if (!markerLike(b, body)) continue;
    const bool better = !best || (g.type == "marker") > (best->type == "marker") ||
                        ((g.type == "marker") == (best->type == "marker") && b.footArea() < bestBox.footArea());
    if (better) {
      best = &g;
      bestBox = b;
    }
  }
  if (!best) return std::nullopt;
  Marker m;
  m.kind = "colour";
  for (int i : best->faces) {
    Vec3 c = faces[i].box.centre();
    for (int k = 0; k < 3; ++k) m.centre[k] += c[k] / static_cast<double>(best->faces.size());
  }
  m.box = bestBox;
  return m;
}

// …or a dimple: a small curved face sunk into the top of the body, off its
// middle lines (a DIP's end notch sits on a middle line and is no corner).
// Not a fillet (too small to see), not a hole over a contact, not one of a
// row of alike holes (a socket's contact openings) or of a mirrored pair, and
// not a recess cut into the body's edge (a piano DIP switch's rounded corner):
// a dimple has body all round it.
std::optional<Marker> dimpleMarker(const std::vector<FaceRec>& faces, const Box3& body,
                                   const std::vector<Box3>& contactBoxes) {
  const double w = body.max[0] - body.min[0], d = body.max[1] - body.min[1], h = body.max[2] - body.min[2];
  const Vec3 mid = body.centre();
  std::vector<Marker> found;
  for (const FaceRec& f : faces) {
    if (f.surface != GeomAbs_Cylinder && f.surface != GeomAbs_Sphere && f.surface != GeomAbs_Cone &&
        f.surface != GeomAbs_Torus)
      continue;
    const double fw = f.box.max[0] - f.box.min[0], fd = f.box.max[1] - f.box.min[1];
    const bool nearTop = body.max[2] - f.box.max[2] <= 0.02 * h + 1e-3 && f.box.min[2] >= mid[2];
    const bool small = std::max(fw, fd) <= 0.35 * std::min(w, d) && std::max(fw, fd) > 0;
    const bool visible = std::min(fw, fd) >= std::max(0.1, 0.05 * std::min(w, d));
    const double rim = 0.02 * std::min(w, d);
    const bool inside = f.box.min[0] > body.min[0] + rim && f.box.max[0] < body.max[0] - rim &&
                        f.box.min[1] > body.min[1] + rim && f.box.max[1] < body.max[1] - rim;
    const Vec3 c = f.box.centre();
    const double ox = std::abs(c[0] - mid[0]) / (w / 2), oy = std::abs(c[1] - mid[1]) / (d / 2);
    if (!nearTop || !small || !visible || !inside || ox < 0.2 || oy < 0.2) continue;
    const bool overContact = std::any_of(contactBoxes.begin(), contactBoxes.end(), [&c](const Box3& b) {
      return b.min[0] <= c[0] && c[0] <= b.max[0] && b.min[1] <= c[1] && c[1] <= b.max[1];
    });
    if (!overContact) found.push_back(Marker{c, "dimple", f.box});
  }
  // Faces of one hole share a centre; count holes, not faces.
  std::vector<Marker> holes;
  for (const Marker& m : found) {
    const bool seen = std::any_of(holes.begin(), holes.end(), [&m](const Marker& o) {
      return std::hypot(o.centre[0] - m.centre[0], o.centre[1] - m.centre[1]) < 1e-3;
    });
    if (!seen) holes.push_back(m);
  }
  if (holes.size() > 2) return std::nullopt;
  // Two alike holes, each the other's mirror image across a middle line of the body or
  // through its centre (a DIP socket's moulding holes at one end), mark no corner.
  if (holes.size() == 2) {
    const Marker &a = holes[0], &b = holes[1];
    const double tol = 0.05 + 0.01 * std::max(w, d);
    auto near = [tol](double x, double y) { return std::abs(x - y) <= tol; };
    const bool alike = near(a.box.max[0] - a.box.min[0], b.box.max[0] - b.box.min[0]) &&
                       near(a.box.max[1] - a.box.min[1], b.box.max[1] - b.box.min[1]);
    const bool mirrorX = near((a.centre[0] + b.centre[0]) / 2, mid[0]) && near(a.centre[1], b.centre[1]);
    const bool mirrorY = near((a.centre[1] + b.centre[1]) / 2, mid[1]) && near(a.centre[0], b.centre[0]);
    const bool through = near((a.centre[0] + b.centre[0]) / 2, mid[0]) && near((a.centre[1] + b.centre[1]) / 2, mid[1]);
    if (alike && (mirrorX || mirrorY || through)) return std::nullopt;
  }
  std::optional<Marker> best;
  double bestReach = 0;
  for (const Marker& m : holes) {
    const double reach = std::abs(m.centre[0] - mid[0]) / (w / 2) + std::abs(m.centre[1] - mid[1]) / (d / 2);
    if (!best || reach > bestReach) {
      best = m;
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

// The last contact, when it stands on a side next to pin 1's: with pin 1 it
// flanks the marked corner, and a footprint may start its numbering on
// either side of that corner.
Json pin1Alternative(const ContactResult& r) {
  if (r.pin1Source != "marker" || r.layout != "perimeter" || r.contacts.size() < 3) return nullptr;
  const Contact& first = r.contacts.front();
  const Contact& last = r.contacts.back();
  auto rowAxis = [](const std::string& side) { return side == "front" || side == "back" ? 0 : 1; };
  if (last.side == first.side || rowAxis(last.side) == rowAxis(first.side)) return nullptr;  // same or opposite
  return last.id;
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

const Bnd_Box& exactFaceBox(const TopoDS_Face& face, FaceBoxes& known) {
  if (const Bnd_Box* b = known.Seek(face)) return *b;
  return *known.Bound(face, exactFaceBox(face));
}

std::vector<std::vector<int>> meshPrimitives(const StepDocument& step) {
  std::vector<std::vector<int>> out;
  eachPartInstance(step, [&](const XCAFPrs_DocumentNode&, const TopoDS_Shape& shape) {
    std::vector<int>& ofFace = out.emplace_back();
    if (shape.IsNull()) return;
    int next = 0;
    TopTools_MapOfShape seen;
    for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
      const TopoDS_Face& face = TopoDS::Face(fx.Current());
      TopLoc_Location loc;
      const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
      ofFace.push_back(tri.IsNull() || tri->NbTriangles() == 0 || !seen.Add(face) ? -1 : next++);
    }
  });
  return out;
}

Json detectChip(const StepDocument& step, FaceBoxes* known, bool faceRefs) {
  FaceBoxes own;
  std::vector<FaceRec> faces = collectFaces(step, known ? *known : own);
  // The faces a contact holds, as [instance, ordinal] pairs, for bindMeshPrimitives.
  auto refsOf = [&faces](const std::vector<int>& idx) {
    Json out = Json::array();
    for (int i : idx) out.push_back(Json::array({faces[i].instance, faces[i].ordinal}));
    return out;
  };
  std::vector<Group> groups = groupByColour(faces);
  std::vector<Piece> seating;  // every pin- or contact-coloured piece, in the model's own axes
  for (const Group& g : groups)
    if (g.type == "pin" || g.type == "contact")
      for (Piece& p : piecesOf(faces, g.faces)) seating.push_back(std::move(p));
  const UpAxis up = judgeUpAxis(faces, seating);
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
  for (const Group& g : groups)
    if (g.type == "pin" && &g != pins) in.laterPinPieces.push_back(piecesOf(faces, g.faces));
  if (contacts) {
    in.contactPieces = piecesOf(faces, contacts->faces);
    in.contactFaceCount = contacts->faces.size();
  }
  // The body is every dark group together: a BGA's mould cap and substrate, a
  // MELF's glass and its cathode band. The main one is the widest. A dark group
  // tried as the leads (`left`) and faces found to be leads are no part of it.
  auto darkGroupsBut = [&](const Group* left, const std::vector<char>* leadFaces = nullptr) {
    std::optional<Box3> box;
    for (const Group& g : groups) {
      if (g.type != "body" || &g == left) continue;
      for (int f : g.faces) {
        if (leadFaces && (*leadFaces)[f]) continue;
        if (!box) box = faces[f].box;
        else box->add(faces[f].box);
      }
    }
    return box;
  };
  // A dark face lying within a lead (a TO-251's legs have one dark side each) is the lead's,
  // not the body's: counted in, it would take the body down to the legs' tips. Leads are
  // the pieces of a typical size: a DirectFET's can holds its dark die, which is body.
  std::vector<double> areas;
  for (const Piece& p : in.pinPieces) areas.push_back(p.box.footArea());
  const double typical = areas.empty() ? 0.0 : median(areas);
  std::vector<char> withinLead(faces.size(), 0);
  for (const Group& g : groups) {
    if (g.type != "body") continue;
    for (int f : g.faces)
      withinLead[f] = std::any_of(in.pinPieces.begin(), in.pinPieces.end(), [&](const Piece& p) {
        if (p.box.footArea() > kExposedPadAreaRatio * typical) return false;
        for (int k = 0; k < 3; ++k)
          if (faces[f].box.min[k] < p.box.min[k] - 0.01 || faces[f].box.max[k] > p.box.max[k] + 0.01) return false;
        return true;
      });
  }
  in.body = darkGroupsBut(nullptr, &withinLead);
  const Group* mainBody = nullptr;
  double mainArea = -1;
  for (const Group& g : groups) {
    if (g.type != "body") continue;
    const Box3 b = boxOf(faces, g.faces);
    if (b.footArea() > mainArea) {
      mainArea = b.footArea();
      mainBody = &g;
    }
  }

  std::optional<Marker> marker;
  if (in.body) marker = colourMarker(faces, groups, mainBody, *in.body);
  if (!marker && in.body) {
    std::vector<Box3> contactBoxes;
    for (const Piece& p : in.pinPieces) contactBoxes.push_back(p.box);
    for (const Piece& p : in.contactPieces) contactBoxes.push_back(p.box);
    marker = dimpleMarker(faces, *in.body, contactBoxes);
  }
  if (marker) in.marker = marker->centre;

  ContactResult found = discoverContacts(in);
  // Leads drawn dark or in an odd colour (a bridge rectifier's dark-grey legs,
  // a shunt's grey terminals): with nothing found, each other group is tried
  // as the leads, the rest of the dark groups as the body.
  if (found.contacts.empty() && mainBody) {
    for (const Group& g : groups) {
      if (&g == mainBody || (g.type != "body" && g.type != "other")) continue;
      ContactInput retry = in;
      retry.hasPins = true;
      retry.pinPieces = piecesOf(faces, g.faces);
      retry.laterPinPieces.clear();
      retry.body = darkGroupsBut(&g);
      ContactResult again = discoverContacts(retry);
      if (again.contacts.size() >= 2) {
        found = std::move(again);
        in = std::move(retry);
        withinLead.assign(faces.size(), 0);  // those leads are gone
        break;
      }
    }
  }
  // Some leads drawn in the body's colour (a PowerIntegrations eDIP-12B's pins 1–6 are
  // grey like its body, pins 7–12 tin): a dark piece of a found lead's size that reaches as
  // low as that lead is one more lead, and no part of the body.
  if (found.contacts.size() >= 2 && found.host == "pin") {
    std::vector<Piece> alike;
    std::vector<char> isLead = withinLead;
    // The leads already found (a dark group tried as the leads above is one of the body's
    // colour) are not found twice.
    for (const Piece& q : in.pinPieces)
      for (int f : q.faces) isLead[f] = 1;
    for (const Group& g : groups) {
      if (g.type != "body") continue;
      for (Piece& p : piecesOf(faces, g.faces)) {
        if (isLead[p.faces.front()] ||
            !std::any_of(in.pinPieces.begin(), in.pinPieces.end(), [&p](const Piece& q) { return sameLeadShape(p.box, q.box); }))
          continue;
        for (int f : p.faces) isLead[f] = 1;
        alike.push_back(std::move(p));
      }
    }
    if (!alike.empty()) {
      ContactInput more = in;
      more.pinPieces.insert(more.pinPieces.end(), alike.begin(), alike.end());
      more.body = darkGroupsBut(nullptr, &isLead);
      ContactResult again = discoverContacts(more);
      if (again.contacts.size() > found.contacts.size()) {
        found = std::move(again);
        in = std::move(more);
      }
    }
  }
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
    if (faceRefs) contactRows.back()["face_refs"] = refsOf(c.faces);
  }
  Json exposed = nullptr;
  if (found.exposedPad) {
    exposed = Json{{"box_mm", boxJson(found.exposedPad->box)},
                   {"centre_mm", vec(found.exposedPad->box.centre())},
                   {"faces", found.exposedPad->faces.size()}};
    if (faceRefs) exposed["face_refs"] = refsOf(found.exposedPad->faces);
  }
  Json bodyJson = nullptr;
  if (in.body) {
    // A datasheet's body thickness is the seated height; legs reaching far
    // below the body (through-hole) are not the seat.
    // A ball grid's seated height includes its balls.
    const double bottom = in.body->min[2];
    const bool onBalls = std::any_of(found.contacts.begin(), found.contacts.end(),
                                     [](const Contact& c) { return c.spherical; }) &&
                         found.layout == "grid";
    const double seated = in.body->max[2] - (onBalls || bottom - seat <= 0.5 ? seat : bottom);
    bodyJson = Json{{"box_mm", boxJson(*in.body)}, {"seated_height_mm", round4(seated)}, {"on_balls", onBalls}};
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
  Json out{{"revision", kDetectionRevision},
           {"frame", "z-up"},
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
           {"pin1_alternative", pin1Alternative(found)},
           {"numbering", "counter-clockwise from pin 1 seen from the top"}};
  return out;
}

}  // namespace pf::meshcast
