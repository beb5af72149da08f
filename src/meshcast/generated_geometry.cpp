/*
 * Builds solids from plain dimensions and writes them, named and coloured, as one STEP assembly. A
 * generator makes its shapes first, with the prism builders or its own modelling calls, gathers
 * them as products and hands the list over once; the document lives just for that one write. The
 * JSON readers at the end turn absent or unusable request values into an empty result, so callers
 * can chain their own defaults. Nothing is shared between calls.
 */
#include "meshcast/generated_geometry.h"

#include <algorithm>
#include <cmath>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <GC_MakeSegment.hxx>
#include <TDataStd_Name.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "meshcast/step_document.h"

namespace pf::meshcast {

Status writeGeneratedStep(const std::string& assemblyName, const std::vector<GeneratedProduct>& products,
                          const std::string& path) {
  // From here the document must reach closeXcafDocument below, which runs whether or not the write
  // succeeded.
  Handle(TDocStd_Document) doc = newXcafDocument();
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
  TDF_Label assembly = shapes->NewShape();
  TDataStd_Name::Set(assembly, assemblyName.c_str());
  for (const auto& p : products) {
    if (p.shape.IsNull()) continue;
    // The false keeps a compound shape as one part instead of splitting it into a sub-assembly, so
    // one product stays one named, coloured label.
    TDF_Label part = shapes->AddShape(p.shape, false);
    TDataStd_Name::Set(part, p.name.c_str());
    colors->SetColor(part, p.color, XCAFDoc_ColorSurf);
    shapes->AddComponent(assembly, part, TopLoc_Location());
  }
  // The assembly's own shape is rebuilt from its components, so this has to follow the last
  // AddComponent and precede the write.
  shapes->UpdateAssemblies();
  Status st = writeStepFile(doc, path);
  closeXcafDocument(doc);
  return st;
}

TopoDS_Shape roundedRectPrism(double w, double h, double r, double height) {
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  // A vanishing radius would give degenerate arcs, so sharp corners take the plain box.
  if (r < 1e-6) return BRepPrimAPI_MakeBox(gp_Pnt(-w / 2, -h / 2, 0), w, h, height).Shape();
  double hw = w / 2, hh = h / 2;
  // A square with full rounding is a circle, made as a true cylinder with one round side face
  // rather than four quarter arcs.
  if (std::abs(w - h) < 1e-9 && std::abs(r - hw) < 1e-9) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp::DZ()), r, height).Shape();
  }
  BRepBuilderAPI_MakeWire wire;
  // Corners counter-clockwise from bottom-right: centre and the arc's start angle.
  const double cx[4] = {hw - r, hw - r, -hw + r, -hw + r};
  const double cy[4] = {-hh + r, hh - r, hh - r, -hh + r};
  const double start[4] = {-M_PI / 2, 0, M_PI / 2, M_PI};
  auto at = [&](int c, double a) { return gp_Pnt(cx[c] + r * std::cos(a), cy[c] + r * std::sin(a), 0); };
  for (int c = 0; c < 4; ++c) {
    double a0 = start[c], a1 = a0 + M_PI / 2;
    wire.Add(BRepBuilderAPI_MakeEdge(GC_MakeArcOfCircle(at(c, a0), at(c, (a0 + a1) / 2), at(c, a1)).Value()).Edge());
    // The straight side runs from this arc's end to the next arc's start. For w = 2, h = 1, r =
    // 0.5 the right side shrinks to a point at (1, 0) and is skipped, since an edge of no length
    // cannot be built.
    gp_Pnt from = at(c, a1), to = at((c + 1) % 4, start[(c + 1) % 4]);
    if (from.Distance(to) > 1e-7) wire.Add(BRepBuilderAPI_MakeEdge(GC_MakeSegment(from, to).Value()).Edge());
  }
  TopoDS_Face face = BRepBuilderAPI_MakeFace(wire.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, height)).Shape();
}

TopoDS_Shape xzProfilePrism(const std::vector<std::pair<double, double>>& xz, double y0, double depth) {
  BRepBuilderAPI_MakePolygon poly;
  for (const auto& [x, z] : xz) poly.Add(gp_Pnt(x, y0, z));
  // Closing adds the last side, so callers need not repeat the first point.
  poly.Close();
  TopoDS_Face face = BRepBuilderAPI_MakeFace(poly.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(face, gp_Vec(0, depth, 0)).Shape();
}

std::optional<double> positiveMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d) || d <= 0) return std::nullopt;
  return d;
}

std::optional<double> positiveMember(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    // A spelling that is present but zero, negative or not a number does not stop the search.
    if (auto v = positiveMember(object, k)) return v;
  }
  return std::nullopt;
}

bool truthyMember(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const Json* v = member(object, k);
    if (!v || v->is_null()) continue;
    if (v->is_boolean() && v->get<bool>()) return true;
    if (v->is_object() && !v->empty()) return true;
    if (v->is_number() && v->get<double>() != 0) return true;
  }
  return false;
}

std::string numberText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) {
    double d = v.get<double>();
    // 3.0 gives "3" while 2.5 gives empty text; the bound keeps the cast within long long.
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return "";
}

}  // namespace pf::meshcast
