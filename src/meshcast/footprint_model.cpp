// POST /create-footprint: extruded copper pads from the datasheet's pad list.
//
// Request members read: pads[] with at [x, y, angle°], size [w, h], shape
// (rect, roundrect, circle, oval; anything else is drawn as rect),
// corner_radius (mm, for roundrect; default a quarter of the short side), and
// copper_thickness_mm (default 0.035). Each pad is copper with its top at
// z = 0, placed at (x, y) exactly as the page draws footprint overlays (no
// mirroring) and turned by -angle about Z, as the page turns overlay pads.
// Products pinforge_fp_pad_<number> in pad order, in the assembly
// "pinforge_footprint".
#include <cmath>

#include <BRepBuilderAPI_Transform.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include "common/files.h"
#include "meshcast/generated_geometry.h"
#include "meshcast/jobs.h"

namespace pf::meshcast {

namespace {

std::optional<double> numberAt(const Json& arr, size_t i) {
  if (!arr.is_array() || arr.size() <= i || !arr[i].is_number()) return std::nullopt;
  double v = arr[i].get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

JobResult createFootprintJob(const std::string& inPath, const std::string& outPath) {
  auto text = readFile(inPath);
  if (!text) return jobError("create-footprint: cannot read request: " + text.message(), 500);
  auto req = parseJson(*text);
  if (!req || !req->is_object()) return jobError("create-footprint: request body is not a JSON object", 400);
  const Json* pads = member(*req, "pads");
  if (!pads || !pads->is_array() || pads->empty()) return jobError("create-footprint: no pads to build", 400);
  double t = positiveMember(*req, "copper_thickness_mm").value_or(0.035);
  const Quantity_Color copper(0.72, 0.45, 0.20, Quantity_TOC_RGB);

  std::vector<GeneratedProduct> products;
  int index = 0;
  for (const Json& pad : *pads) {
    ++index;
    if (!pad.is_object()) continue;
    const Json at = pad.value("at", Json(nullptr)), size = pad.value("size", Json(nullptr));
    auto x = numberAt(at, 0), y = numberAt(at, 1), w = numberAt(size, 0), h = numberAt(size, 1);
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) continue;  // a pad without a place or size draws nothing
    double angle = numberAt(at, 2).value_or(0.0);
    std::string shape = toLower(stringMember(pad, "shape").value_or("rect"));
    double r = 0;
    if (shape == "circle" || shape == "oval") {
      r = std::min(*w, *h) / 2;
    } else if (shape == "roundrect") {
      r = positiveMember(pad, "corner_radius").value_or(std::min(*w, *h) * 0.25);
    }
    TopoDS_Shape solid = roundedRectPrism(*w, *h, r, t);
    gp_Trsf turn, place;
    turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp::DZ()), -angle * M_PI / 180.0);
    place.SetTranslation(gp_Vec(*x, *y, -t));
    solid = BRepBuilderAPI_Transform(solid, place * turn, true).Shape();
    std::string number = numberText(pad.value("number", Json(nullptr)));
    products.push_back({"pinforge_fp_pad_" + (number.empty() ? std::to_string(index) : number), solid, copper});
  }
  if (products.empty()) return jobError("create-footprint: no pad has both at and size", 400);
  if (auto st = writeGeneratedStep("pinforge_footprint", products, outPath); !st) return jobError(st.message(), 500);
  return jobOk("application/step", Json{{"products", products.size()}});
}

}  // namespace pf::meshcast
