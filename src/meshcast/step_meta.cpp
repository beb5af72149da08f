/*
 * Builds the JSON summary of a STEP document by walking its product tree once from the free shapes
 * down. The walk returns the tree nodes and meanwhile gathers solids, face kinds, counts and the
 * overall box in one shared Walk. It also fills a cache of face boxes, which the chip detection
 * then reuses, so detection runs after the walk. Lengths are scaled to millimetres only as boxes
 * are turned into JSON.
 */
#include "meshcast/step_meta.h"

#include <map>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "meshcast/step_detect.h"

namespace pf::meshcast {

namespace {

// An unnamed label gives an empty string, which walkLabel turns into null for an instance but
// keeps as it is for a product name.
std::string labelName(const TDF_Label& label) {
  Handle(TDataStd_Name) name;
  if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return "";
  TCollection_AsciiString text(name->Get());  // non-ASCII becomes '?', JSON stays valid
  return text.ToCString();
}

const char* surfaceKind(GeomAbs_SurfaceType t) {
  switch (t) {
    case GeomAbs_Plane: return "plane";
    case GeomAbs_Cylinder: return "cylinder";
    case GeomAbs_Cone: return "cone";
    case GeomAbs_Sphere: return "sphere";
    case GeomAbs_Torus: return "torus";
    case GeomAbs_BezierSurface: return "bezier";
    case GeomAbs_BSplineSurface: return "bspline";
    case GeomAbs_SurfaceOfRevolution: return "revolution";
    case GeomAbs_SurfaceOfExtrusion: return "extrusion";
    case GeomAbs_OffsetSurface: return "offset";
    default: return "other";
  }
}

// A void box has no corners to read and becomes null. Otherwise each value is scaled: with 25.4 mm
// per unit, a side of 2 is reported as 50.8.
Json boxJson(const Bnd_Box& box, double unitMm) {
  if (box.IsVoid()) return nullptr;
  double x0, y0, z0, x1, y1, z1;
  box.Get(x0, y0, z0, x1, y1, z1);
  auto mm = [unitMm](double v) { return v * unitMm; };
  return Json{{"min", {mm(x0), mm(y0), mm(z0)}},
              {"max", {mm(x1), mm(y1), mm(z1)}},
              {"size", {mm(x1 - x0), mm(y1 - y0), mm(z1 - z0)}}};
}

// State shared by the whole recursion. Boxes are kept in document units, and `boxes` must outlive
// the detection, which borrows it by pointer.
struct Walk {
  double unitMm = 1.0;
  FaceBoxes boxes;
  Json solids = Json::array();
  std::map<std::string, int> faceTypes;
  int faces = 0;
  int parts = 0;
  int assemblies = 0;
  Bnd_Box overall;
};

// One tree node per product occurrence; solids are boxed in the placement of
// that occurrence, so the boxes are where the solids really are.
Json walkLabel(Walk& w, const TDF_Label& label, const TopLoc_Location& loc, const std::string& instance,
               const std::string& parentPath) {
  TDF_Label product = label;
  TopLoc_Location here = loc;
  // A component only refers to its product, so name and structure come from the product and the
  // placement from the component. The parent's placement multiplies from the left: 10 along x for
  // the parent and 2 for the component put the part at 12 when neither is rotated.
  if (XCAFDoc_ShapeTool::IsReference(label)) {
    XCAFDoc_ShapeTool::GetReferredShape(label, product);
    here = loc * XCAFDoc_ShapeTool::GetLocation(label);
  }
  std::string name = labelName(product);
  std::string path = parentPath.empty() ? name : parentPath + "/" + name;
  Json node{{"name", name}, {"instance", instance.empty() ? Json(nullptr) : Json(instance)}};
  if (XCAFDoc_ShapeTool::IsAssembly(product)) {
    ++w.assemblies;
    node["kind"] = "assembly";
    Json children = Json::array();
    TDF_LabelSequence comps;
    // False asks for direct components only; deeper levels come through the recursion, so each
    // nested assembly gets a node of its own.
    XCAFDoc_ShapeTool::GetComponents(product, comps, false);
    for (int i = 1; i <= comps.Length(); ++i) {
      children.push_back(walkLabel(w, comps.Value(i), here, labelName(comps.Value(i)), path));
    }
    node["children"] = children;
    return node;
  }
  // Counts occurrences, not distinct products: a part placed four times adds four here, and its
  // faces and solids four times too.
  ++w.parts;
  node["kind"] = "part";
  TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(product);
  if (shape.IsNull()) {
    node["solid_count"] = 0;
    node["face_count"] = 0;
    return node;
  }
  // Moves only this local handle, not the document's shape. The cache key includes the placement,
  // so the same face in two occurrences gets two boxes.
  shape.Move(here);
  int solidCount = 0, faceCount = 0;
  for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) {
    // Boxes as the union of exact face boxes: the same numbers as OCCT's
    // optimal box of the solid, at a fraction of its cost on spheres.
    Bnd_Box box;
    int solidFaces = 0;
    for (TopExp_Explorer fx(ex.Current(), TopAbs_FACE); fx.More(); fx.Next()) {
      box.Add(exactFaceBox(TopoDS::Face(fx.Current()), w.boxes));
      ++solidFaces;
    }
    w.solids.push_back(Json{{"product", name},
                            {"path", path},
                            {"index", solidCount},
                            {"face_count", solidFaces},
                            {"bbox_mm", boxJson(box, w.unitMm)}});
    ++solidCount;
  }
  // Walks the whole part, so faces outside any solid count as well, and a face shared by two
  // solids counts twice.
  for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
    // False skips limiting the surface to the face's parameter range, as only its type is asked
    // for.
    BRepAdaptor_Surface surf(TopoDS::Face(fx.Current()), false);
    ++w.faceTypes[surfaceKind(surf.GetType())];
    ++faceCount;
  }
  w.faces += faceCount;
  // Taken from all faces rather than from the solids' boxes, so a part made only of open shells
  // still gets a box. Faces already met above come from the cache.
  Bnd_Box partBox;
  for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next())
    partBox.Add(exactFaceBox(TopoDS::Face(fx.Current()), w.boxes));
  w.overall.Add(partBox);
  node["solid_count"] = solidCount;
  node["face_count"] = faceCount;
  node["bbox_mm"] = boxJson(partBox, w.unitMm);
  return node;
}

std::string unitLabel(const std::vector<std::string>& declared) {
  return declared.empty() ? "unknown" : declared.front();
}

}  // namespace

Json stepMetadata(const StepDocument& step, bool faceRefs) {
  Walk w;
  w.unitMm = step.unitMm;
  Json tree = Json::array();
  TDF_LabelSequence roots;
  XCAFDoc_DocumentTool::ShapeTool(step.doc->Main())->GetFreeShapes(roots);
  // Roots start at the identity placement with no parent path, and their instance is null.
  for (int i = 1; i <= roots.Length(); ++i) {
    tree.push_back(walkLabel(w, roots.Value(i), TopLoc_Location(), "", ""));
  }
  Json histogram = Json::object();
  for (const auto& [kind, n] : w.faceTypes) histogram[kind] = n;
  // The detection gets the face boxes filled by the walk above, so faces already boxed there need
  // no second computation.
  return Json{{"service", "narvo-meshcast"},
              {"length_unit", unitLabel(step.declaredLengthUnits)},
              {"declared_length_units", step.declaredLengthUnits},
              {"mm_per_document_unit", step.unitMm},
              {"products", tree},
              {"solids", w.solids},
              {"face_types", histogram},
              {"counts",
               {{"assemblies", w.assemblies},
                {"parts", w.parts},
                {"solids", static_cast<int>(w.solids.size())},
                {"faces", w.faces}}},
              {"bbox_mm", boxJson(w.overall, w.unitMm)},
              {"detection", detectChip(step, &w.boxes, faceRefs)}};
}

// Leaves out finishHealing, as nothing here meshes or writes the document. Read failures come back
// as results already; the catch is for exceptions from the walk and the detection.
Result<Json> stepMetadataForFile(const std::string& stepPath) {
  auto step = readStepFile(stepPath);
  if (!step) return step.error();
  try {
    return stepMetadata(*step);
  } catch (const Standard_Failure& e) {
    return fail(std::string("step-meta failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
}

}  // namespace pf::meshcast
