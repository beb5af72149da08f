// POST /create-chip: a parametric package from the datasheet's chip_3d block.
//
// Request members read (millimetres):
//   body_width_mm (X, across the lead rows), body_depth_mm (Y, along them),
//   body_height_mm (seated height: top of body above the board), standoff_height_mm
//   (gap under the body, default 0.1), lead_shape, and optionally pitch_mm /
//   lead_pitch_mm, lead_width_mm, lead_length_mm (foot or terminal length),
//   lead_thickness_mm, lead_span_mm / overall_width_mm (tip to tip across X),
//   pin1_dimple / has_pin1_dimple / pin1_indicator, exposed_pad / has_ep
//   (or ep_width_mm, ep_depth_mm).
//   lead_annotations: one lead per entry, on its "side" ("left" = -X, "right" = +X).
// Products: pinforge_body, pinforge_lead_<number>, pinforge_pin1, pinforge_ep,
// in that order, inside the assembly "pinforge_chip".
#include <algorithm>
#include <cmath>
#include <map>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>

#include "common/files.h"
#include "meshcast/generated_geometry.h"
#include "meshcast/jobs.h"

namespace pf::meshcast {

namespace {

enum class LeadKind { GullWing, JLead, NoLead, ThroughHole, Ball };

// Conventions used when the request gives no lead sizes: typical JEDEC
// nominal values per lead family.
struct LeadConvention {
  double pitch;      // lead centre spacing
  double width;      // lead width along the row
  double thickness;  // metal thickness
  double length;     // foot (gull-wing), terminal (no-lead) or pin below the seat (through-hole)
  double reach;      // how far a lead reaches out past the body edge
};

LeadConvention conventionFor(LeadKind k) {
  switch (k) {
    // SOIC (JEDEC MS-012): 1.27 pitch, b 0.41, c 0.2, L 0.835, E 6.0 over E1 3.9.
    case LeadKind::GullWing: return {1.27, 0.41, 0.2, 0.835, 1.05};
    // SOJ/PLCC (JEDEC MS-016/MO-047): 1.27 pitch, 0.43 wide, J bent back under the body.
    case LeadKind::JLead: return {1.27, 0.43, 0.2, 0.0, 0.6};
    // QFN/DFN (JEDEC MO-220): 0.5 pitch, b 0.25, L 0.4, terminals flush with the edge.
    case LeadKind::NoLead: return {0.5, 0.25, 0.2, 0.4, 0.0};
    // DIP (JEDEC MS-001): 2.54 pitch, 0.46 pins, 3.3 below the seat, rows 7.62 apart on a 6.35 body.
    case LeadKind::ThroughHole: return {2.54, 0.46, 0.25, 3.3, 0.635};
    // BGA (JEDEC MO-275 style): 0.8 pitch, ball diameter half the pitch.
    case LeadKind::Ball: return {0.8, 0.4, 0.0, 0.0, 0.0};
  }
  return {1.27, 0.41, 0.2, 0.835, 1.05};
}

LeadKind leadKindOf(const std::string& shapeText) {
  std::string s = toLower(shapeText);
  auto has = [&](const char* w) { return s.find(w) != std::string::npos; };
  if (has("no_lead") || has("no-lead") || has("nolead") || has("qfn") || has("dfn") || has("son") ||
      has("smd_pad") || has("pad") || has("flat")) {
    return LeadKind::NoLead;
  }
  if (has("j_lead") || has("j-lead") || has("jlead") || has("soj") || has("plcc")) return LeadKind::JLead;
  if (has("through") || has("tht") || has("thru") || has("dip") || has("pin")) return LeadKind::ThroughHole;
  if (has("ball") || has("bga")) return LeadKind::Ball;
  return LeadKind::GullWing;  // SOIC/SOP/QFP style, the common case
}

struct Body {
  double w, d, h, standoff;
};

TopoDS_Shape makeLead(LeadKind kind, const Body& b, const LeadConvention& c, double span, bool right, double yc) {
  double sgn = right ? 1 : -1;
  double x0 = b.w / 2 - 0.05;  // start just inside the body so the lead meets it
  double t = c.thickness, wy = c.width, y0 = yc - wy / 2;
  double zm = b.standoff + (b.h - b.standoff) / 2;  // leads leave the body at mid-height
  auto mirror = [&](std::vector<std::pair<double, double>> pts) {
    for (auto& p : pts) p.first *= sgn;
    if (!right) std::reverse(pts.begin(), pts.end());
    return pts;
  };
  switch (kind) {
    case LeadKind::GullWing: {
      double x1 = span / 2, xb = std::max(x1 - c.length, x0 + t + 0.05);
      return xzProfilePrism(mirror({{x0, zm + t / 2}, {xb + t / 2, zm + t / 2}, {xb + t / 2, t}, {x1, t},
                                    {x1, 0}, {xb - t / 2, 0}, {xb - t / 2, zm - t / 2}, {x0, zm - t / 2}}),
                            y0, wy);
    }
    case LeadKind::JLead: {
      double out = b.w / 2 + c.reach, in = b.w / 2 - 0.4;
      return xzProfilePrism(mirror({{x0, zm + t / 2}, {out, zm + t / 2}, {out, 0}, {in, 0}, {in, t},
                                    {out - t, t}, {out - t, zm - t / 2}, {x0, zm - t / 2}}),
                            y0, wy);
    }
    case LeadKind::NoLead: {
      double xo = b.w / 2, xi = xo - c.length;
      double x = right ? xi : -xo;
      return BRepPrimAPI_MakeBox(gp_Pnt(x, y0, 0), c.length, wy, c.thickness).Shape();
    }
    case LeadKind::ThroughHole: {
      double xp = span / 2, zs = b.standoff + 0.5;
      return xzProfilePrism(mirror({{x0, zs + t}, {xp + t / 2, zs + t}, {xp + t / 2, -c.length},
                                    {xp - t / 2, -c.length}, {xp - t / 2, zs}, {x0, zs}}),
                            y0, wy);
    }
    case LeadKind::Ball: {
      double r = c.width / 2, x = sgn * (b.w / 2 - c.pitch / 2);
      return BRepPrimAPI_MakeSphere(gp_Pnt(x, yc, r), r).Shape();
    }
  }
  return {};
}

struct LeadSpec {
  std::string number;
  bool right = false;
};

}  // namespace

JobResult createChipJob(const std::string& inPath, const std::string& outPath) {
  auto text = readFile(inPath);
  if (!text) return jobError("create-chip: cannot read request: " + text.message(), 500);
  auto req = parseJson(*text);
  if (!req || !req->is_object()) return jobError("create-chip: request body is not a JSON object", 400);
  const Json& r = *req;
  auto w = positiveMember(r, "body_width_mm");
  auto d = positiveMember(r, "body_depth_mm");
  auto h = positiveMember(r, "body_height_mm");
  if (!w || !d || !h) {
    return jobError("create-chip: body_width_mm, body_depth_mm and body_height_mm must be positive numbers", 400);
  }
  Body body{*w, *d, *h, 0.1};
  if (const Json* s = member(r, "standoff_height_mm"); s && s->is_number() && s->get<double>() >= 0) {
    body.standoff = s->get<double>();
  }
  if (body.standoff >= body.h) return jobError("create-chip: standoff_height_mm must be below body_height_mm", 400);

  LeadKind kind = leadKindOf(stringMember(r, "lead_shape").value_or(""));
  LeadConvention conv = conventionFor(kind);
  if (auto v = positiveMember(r, {"pitch_mm", "lead_pitch_mm"})) conv.pitch = *v;
  if (auto v = positiveMember(r, {"lead_width_mm"})) conv.width = *v;
  if (auto v = positiveMember(r, {"lead_length_mm", "foot_length_mm"})) conv.length = *v;
  if (auto v = positiveMember(r, {"lead_thickness_mm"})) conv.thickness = *v;
  if (kind == LeadKind::Ball && !positiveMember(r, {"lead_width_mm"})) conv.width = conv.pitch / 2;
  double span = positiveMember(r, {"lead_span_mm", "overall_width_mm"}).value_or(body.w + 2 * conv.reach);

  // Leads per side in annotation order. An exposed pad listed among the pads
  // is not a lead: it switches the exposed pad on instead.
  std::vector<LeadSpec> leads;
  bool epFromPads = false;
  if (const Json* ann = member(r, "lead_annotations"); ann && ann->is_array()) {
    int index = 0;
    for (const Json& a : *ann) {
      ++index;
      std::string number = numberText(a.is_object() && a.contains("number") ? a["number"] : Json(nullptr));
      if (toUpper(number) == "EP") {
        epFromPads = true;
        continue;
      }
      if (number.empty()) number = std::to_string(index);
      leads.push_back({number, stringMember(a, "side").value_or("left") == "right"});
    }
  }
  std::vector<GeneratedProduct> products;
  const Quantity_Color bodyColor(0.12, 0.12, 0.13, Quantity_TOC_RGB);
  const Quantity_Color metal(0.78, 0.78, 0.76, Quantity_TOC_RGB);
  const Quantity_Color mark(0.55, 0.55, 0.57, Quantity_TOC_RGB);

  TopoDS_Shape bodyShape =
      BRepPrimAPI_MakeBox(gp_Pnt(-body.w / 2, -body.d / 2, body.standoff), body.w, body.d, body.h - body.standoff).Shape();
  bool dimple = truthyMember(r, {"pin1_dimple", "has_pin1_dimple", "pin1_indicator"});
  double dimpleR = std::clamp(std::min(body.w, body.d) * 0.08, 0.15, 0.5);
  double dimpleDepth = std::min(0.05, (body.h - body.standoff) / 4);
  // Pin 1 sits at the top of the left row, so its mark is the -X/+Y corner.
  gp_Pnt dimpleAt(-body.w / 2 + 2 * dimpleR, body.d / 2 - 2 * dimpleR, body.h - dimpleDepth);
  if (dimple) {
    TopoDS_Shape hole = BRepPrimAPI_MakeCylinder(gp_Ax2(dimpleAt, gp::DZ()), dimpleR, dimpleDepth + 0.01).Shape();
    BRepAlgoAPI_Cut cut(bodyShape, hole);
    if (cut.IsDone()) bodyShape = cut.Shape();
  }
  products.push_back({"pinforge_body", bodyShape, bodyColor});

  // Rows are centred on the body; pin numbers run down the left row and back
  // up the right row (counter-clockwise seen from above). A row longer than
  // the body at the conventional pitch is squeezed onto the body.
  int nLeft = 0, nRight = 0;
  for (const auto& l : leads) (l.right ? nRight : nLeft)++;
  int longest = std::max(nLeft, nRight);
  if (longest > 1 && (longest - 1) * conv.pitch + conv.width > body.d) {
    conv.pitch = body.d / longest;
    conv.width = std::min(conv.width, conv.pitch * 0.6);
  }
  auto rowPitch = [&](int) { return conv.pitch; };
  int li = 0, ri = 0;
  for (const auto& l : leads) {
    int n = l.right ? nRight : nLeft;
    int i = l.right ? ri++ : li++;
    double p = rowPitch(n);
    double offset = (i - (n - 1) / 2.0) * p;
    double yc = l.right ? offset : -offset;
    products.push_back({"pinforge_lead_" + l.number, makeLead(kind, body, conv, span, l.right, yc), metal});
  }
  if (dimple) {
    TopoDS_Shape disc = BRepPrimAPI_MakeCylinder(gp_Ax2(dimpleAt, gp::DZ()), dimpleR * 0.98, 0.005).Shape();
    products.push_back({"pinforge_pin1", disc, mark});
  }
  bool ep = epFromPads || truthyMember(r, {"exposed_pad", "has_ep"}) || positiveMember(r, {"ep_width_mm"});
  if (ep) {
    const Json* epObj = member(r, "exposed_pad");
    double epW = positiveMember(r, {"ep_width_mm"}).value_or(
        epObj ? positiveMember(*epObj, {"width_mm"}).value_or(body.w * 0.6) : body.w * 0.6);
    double epD = positiveMember(r, {"ep_depth_mm"}).value_or(
        epObj ? positiveMember(*epObj, {"depth_mm"}).value_or(body.d * 0.6) : body.d * 0.6);
    epW = std::min(epW, body.w);
    epD = std::min(epD, body.d);
    double epT = std::max(body.standoff, 0.05);
    products.push_back({"pinforge_ep", BRepPrimAPI_MakeBox(gp_Pnt(-epW / 2, -epD / 2, 0), epW, epD, epT).Shape(), metal});
  }
  if (auto st = writeGeneratedStep("pinforge_chip", products, outPath); !st) return jobError(st.message(), 500);
  return jobOk("application/step", Json{{"products", products.size()}});
}

}  // namespace pf::meshcast
