/*
 * Finds the silkscreen item that marks pad 1, reports pads with non-finite numbers, and converts
 * the footprint records to JSON and back. The pin-1 search has two separate entry points: one
 * takes the nearest qualifying marker, the other looks for a spot where the line outline breaks
 * its mirror symmetry about the pads' centre. Writing goes from the document down through pads,
 * drills and markers, turning non-finite numbers into null. Reading goes down the same tree with
 * lenient helpers, so the key names on both sides have to stay in step. No state is kept between
 * calls.
 */
#include "footprint/footprint_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "common/files.h"
#include "footprint/model_placement.h"

namespace pf {

Json jsonNumber(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

namespace {

// An absent array becomes a single null, while a present one keeps its length and loses only the
// bad elements: {1, NaN} is written as [1, null].
template <size_t N>
Json numberArray(const std::optional<std::array<double, N>>& values) {
  if (!values) return nullptr;
  Json out = Json::array();
  for (double v : *values) out.push_back(jsonNumber(v));
  return out;
}

// Drawn shapes qualify by kind alone, whatever their size. A text has to be exactly "1" once
// trimmed, or contain PIN1 in any case, so "Pin1" passes while "10" and "PIN 1" do not.
bool qualifiesAsPin1Marker(const SilkMarker& m) {
  if (m.kind == "fp_arc" || m.kind == "fp_poly" || m.kind == "fp_circle") return true;
  if (m.kind != "fp_text" || !m.text) return false;
  return trim(*m.text) == "1" || toUpper(*m.text).find("PIN1") != std::string::npos;
}

}  // namespace

std::optional<Pin1Silk> associatePin1Silk(const std::vector<FootprintPad>& pads,
                                          const std::vector<SilkMarker>& markers) {
  const FootprintPad* pin1 = nullptr;
  for (const auto& pad : pads) {
    // The match is on the exact text, so "01" or "A1" is not pin 1. The search stops at the first
    // hit: if that pad has no usable position, a later pad "1" is not tried.
    if (pad.number == "1") {
      pin1 = &pad;
      break;
    }
  }
  // Non-finite coordinates are written as null, so they do not count as a position.
  if (!pin1 || !pin1->at || !std::isfinite((*pin1->at)[0]) || !std::isfinite((*pin1->at)[1]))
    return std::nullopt;
  const double px = (*pin1->at)[0], py = (*pin1->at)[1];

  const SilkMarker* best = nullptr;
  // Starting at the largest double lets the first usable marker win, and the strict comparison
  // below keeps the earlier one on a tie.
  double bestDistance = std::numeric_limits<double>::max();
  for (const auto& m : markers) {
    if (!qualifiesAsPin1Marker(m) || !m.center) continue;
    const auto [cx, cy] = *m.center;
    if (!std::isfinite(cx) || !std::isfinite(cy)) continue;
    double d = std::hypot(cx - px, cy - py);
    if (d < bestDistance) {
      bestDistance = d;
      best = &m;
    }
  }
  // With pad 1 at (0, 0), a marker at (3, 4) is exactly 5.0 away and is refused, while one at (3,
  // 3) is about 4.24 away and is taken.
  if (!best || !(bestDistance < 5.0)) return std::nullopt;
  // The marker is copied into the result, so it stays valid after the caller's vector is gone.
  return Pin1Silk{*best, bestDistance};
}

namespace {

constexpr double kOutlineReachMm = 1.5;   // how far from pad 1 an outline end may mark it
constexpr double kNeighbourhoodMm = 1.0;  // the outline compared around a candidate end
constexpr double kSameMm = 0.02;

using Point = std::array<double, 2>;

bool samePoint(const Point& a, const Point& b) {
  return std::abs(a[0] - b[0]) < kSameMm && std::abs(a[1] - b[1]) < kSameMm;
}

// Offsets of the line ends within reach of p, each end once.
std::vector<Point> neighbourhood(const std::vector<Point>& ends, const Point& p, double sx, double sy) {
  std::vector<Point> out;
  for (const auto& e : ends) {
    if (std::hypot(e[0] - p[0], e[1] - p[1]) > kNeighbourhoodMm) continue;
    // A factor of -1 flips the offset, so what surrounds a mirror image can be compared directly
    // with what surrounds the original. An end 0.5 right of the mirrored point becomes -0.5 and
    // matches an end 0.5 left of the original.
    Point d{(e[0] - p[0]) * sx, (e[1] - p[1]) * sy};
    bool seen = false;
    // Two lines that meet at a corner both list that corner. Without this check the repeated end
    // would change the count that sameSet compares.
    for (const auto& o : out) seen = seen || samePoint(o, d);
    if (!seen) out.push_back(d);
  }
  return out;
}

// Searching in one direction is enough because the sizes are equal and neighbourhood has already
// dropped repeated points from both lists.
bool sameSet(const std::vector<Point>& a, const std::vector<Point>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& p : a) {
    bool found = false;
    for (const auto& q : b) found = found || samePoint(p, q);
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::optional<Pin1Silk> pin1FromSilkOutline(const std::vector<FootprintPad>& pads, const std::vector<Point>& lineEnds) {
  const FootprintPad* pin1 = nullptr;
  // The limits start inverted, so the first pad with a position sets all four.
  double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
  for (const auto& pad : pads) {
    // A pad without a finite position neither widens the box nor serves as pad 1. Unlike in
    // associatePin1Silk, a later pad "1" that has a position can then take its place.
    if (!pad.at || !std::isfinite((*pad.at)[0]) || !std::isfinite((*pad.at)[1])) continue;
    if (!pin1 && pad.number == "1") pin1 = &pad;
    minX = std::min(minX, (*pad.at)[0]);
    maxX = std::max(maxX, (*pad.at)[0]);
    minY = std::min(minY, (*pad.at)[1]);
    maxY = std::max(maxY, (*pad.at)[1]);
  }
  if (!pin1) return std::nullopt;
  const Point pad1{(*pin1->at)[0], (*pin1->at)[1]};
  // This is the middle of the box around the pad positions, not their average, so an uneven number
  // of pads per side does not shift it: x values -2, -2 and 2 give 0. Pad sizes play no part.
  const Point centre{(minX + maxX) / 2, (minY + maxY) / 2};
  // Ends within reach, nearest first (file order on a tie).
  std::vector<std::pair<double, const Point*>> near;
  for (const auto& e : lineEnds) {
    if (!std::isfinite(e[0]) || !std::isfinite(e[1])) continue;
    double d = std::hypot(e[0] - pad1[0], e[1] - pad1[1]);
    // The pointers refer into lineEnds, which must not change while near is in use.
    if (d < kOutlineReachMm) near.emplace_back(d, &e);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Compares the outline around p with the outline around its mirror images left-right and
  // top-bottom. With the centre at (0, 0), p = (-2, 1) is checked against (2, 1) and (-2, -1). The
  // list around p holds at least p itself, so a mirror image with no line end nearby counts as a
  // difference. A mismatch across either axis is enough to make p a marker.
  auto symmetric = [&](const Point& p) {
    const auto own = neighbourhood(lineEnds, p, 1, 1);
    // The outline around the mirror image, mirrored back, is what a symmetric outline has here.
    const auto acrossX = neighbourhood(lineEnds, {2 * centre[0] - p[0], p[1]}, -1, 1);
    const auto acrossY = neighbourhood(lineEnds, {p[0], 2 * centre[1] - p[1]}, 1, -1);
    return sameSet(own, acrossX) && sameSet(own, acrossY);
  };
  // The nearest end may be a corner the outline shares with every other corner, while the bar
  // run on from it ends a little further off (a QFP's pin-1 bar leaves the body's corner). Such
  // an end counts only on pad 1's side of the pads' centre in both axes.
  for (size_t i = 0; i < near.size(); ++i) {
    const Point& p = *near[i].second;
    // A product is positive only when the end and pad 1 lie on the same side of the centre. With
    // the centre at (0, 0) and pad 1 at (-2, -1), the end (-2.5, -0.5) gives 5 and 0.5 and stays,
    // while (-2.5, 0.2) gives -0.2 in y and is skipped. If pad 1 is level with the centre on one
    // axis the product is 0, so only the nearest end can count.
    if (i > 0 && ((p[0] - centre[0]) * (pad1[0] - centre[0]) <= 0 || (p[1] - centre[1]) * (pad1[1] - centre[1]) <= 0))
      continue;
    // A symmetric end does not finish the search; the next nearest one is tried.
    if (symmetric(p)) continue;
    SilkMarker m;
    m.kind = "fp_line";
    m.center = p;
    return Pin1Silk{m, near[i].first};
  }
  return std::nullopt;
}

std::optional<std::string> nonFinitePad(const FootprintDocument& doc) {
  // Generic so that one test serves the arrays of two, three and four numbers below.
  auto finite = [](auto values) {
    for (double v : values)
      if (!std::isfinite(v)) return false;
    return true;
  };
  for (const FootprintPad& pad : doc.pads) {
    bool ok = (!pad.at || finite(*pad.at)) && (!pad.size || finite(*pad.size));
    // All three numbers are tested whatever the hole's shape; the ones a shape does not use are 0
    // in the records the readers build, so they pass.
    if (pad.drill) ok = ok && finite(std::array<double, 3>{pad.drill->diameter, pad.drill->width, pad.drill->height});
    if (pad.extent) ok = ok && finite(*pad.extent);
    if (!ok) return "pad " + pad.number + " has a coordinate that is not a finite number";
  }
  return std::nullopt;
}

// The two shapes write different keys, and padFromJson tells them apart by the presence of
// "diameter", not by the "shape" text.
Json toJson(const PadDrill& drill) {
  if (drill.oval)
    return Json{{"shape", "oval"},
                {"size", Json::array({jsonNumber(drill.width), jsonNumber(drill.height)})}};
  return Json{{"shape", "circle"}, {"diameter", jsonNumber(drill.diameter)}};
}

Json toJson(const FootprintPad& pad) {
  Json out{{"number", pad.number},
              {"type", pad.type},
              {"shape", pad.shape},
              {"at", numberArray(pad.at)},
              {"size", numberArray(pad.size)},
              {"layers", pad.layers},
              {"drill", pad.drill ? toJson(*pad.drill) : Json(nullptr)}};
  // Unlike the other keys, this one is left out when there is no box, so ordinary pads carry no
  // null for it.
  if (pad.extent) out["extent"] = Json::array({jsonNumber((*pad.extent)[0]), jsonNumber((*pad.extent)[1]),
                                               jsonNumber((*pad.extent)[2]), jsonNumber((*pad.extent)[3])});
  return out;
}

Json toJson(const SilkMarker& marker) {
  return Json{{"kind", marker.kind},
              {"center", numberArray(marker.center)},
              {"text", marker.text ? Json(*marker.text) : Json(nullptr)}};
}

Json pin1SilkJson(const std::optional<Pin1Silk>& pin1) {
  if (!pin1) return Json{{"found", false}};
  Json marker = toJson(pin1->marker);
  // The centre has to be copied before marker is moved into the result. footprintFromJson takes
  // the centre from this outer key, so both copies are written.
  Json center = marker["center"];
  return Json{{"found", true},
              {"marker", std::move(marker)},
              {"center", std::move(center)},
              {"near_pad", "1"},
              {"distance_mm", jsonNumber(pin1->distance_mm)}};
}

Json toJson(const ModelPlacement& model) {
  auto triple = [](const std::array<double, 3>& v) {
    return Json::array({jsonNumber(v[0]), jsonNumber(v[1]), jsonNumber(v[2])});
  };
  return Json{{"path", model.path},
              {"offset_mm", triple(model.offset_mm)},
              {"scale", triple(model.scale)},
              {"rotate_deg", triple(model.rotate_deg)}};
}

Json toJson(const FootprintDocument& doc) {
  Json pads = Json::array();
  for (const auto& p : doc.pads) pads.push_back(toJson(p));
  Json markers = Json::array();
  for (const auto& m : doc.silk_markers) markers.push_back(toJson(m));
  // The count is derived from the pads on each write; footprintFromJson does not read it back.
  Json out{{"module_name", doc.module_name},
           {"pad_count", static_cast<uint64_t>(doc.pads.size())},
           {"pads", std::move(pads)},
           {"silk_markers", std::move(markers)},
           {"pin1_silk", pin1SilkJson(doc.pin1_silk)}};
  if (doc.model) out["model"] = toJson(*doc.model);
  if (!doc.source.empty()) out["_source"] = doc.source;
  if (doc.parse_error) out["_parse_error"] = *doc.parse_error;
  if (doc.path) out["_path"] = *doc.path;
  if (doc.stub) out["_stub"] = true;
  if (doc.stub_reason) out["_stub_reason"] = *doc.stub_reason;
  if (!doc.alternates.empty()) {
    Json alternates = Json::array();
    // Each alternate is written as a full document, including alternates of its own.
    for (const auto& a : doc.alternates) alternates.push_back(toJson(a));
    out["_alternates"] = std::move(alternates);
  }
  if (doc.match_score) out["_match_score"] = *doc.match_score;
  if (doc.model_frame) out["_model_frame"] = true;
  return out;
}

namespace {

// A JSON number as a double; anything else is NaN, which every reader of
// the records takes as "no value", as toJson writes it.
double numberOrNaN(const Json& v) {
  return v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

// `least` is the shortest list accepted; slots past its end become NaN and surplus items are
// ignored. With N = 3 and least = 2, [1, 2] gives {1, 2, NaN} and [1] gives nothing.
template <size_t N>
std::optional<std::array<double, N>> numbersOf(const Json* v, size_t least = N) {
  if (v == nullptr || !v->is_array() || v->size() < least) return std::nullopt;
  std::array<double, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = i < v->size() ? numberOrNaN((*v)[i]) : std::numeric_limits<double>::quiet_NaN();
  return out;
}

// Only a real JSON true counts; an absent value, 1 or "true" is false.
bool isTrue(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

SilkMarker markerFromJson(const Json& m) {
  SilkMarker out;
  out.kind = stringMember(m, "kind").value_or("");
  out.center = numbersOf<2>(member(m, "center"));
  out.text = stringMember(m, "text");
  return out;
}

FootprintPad padFromJson(const Json& p) {
  FootprintPad pad;
  pad.number = stringMember(p, "number").value_or("");
  pad.type = stringMember(p, "type").value_or("?");
  pad.shape = stringMember(p, "shape").value_or("?");
  pad.at = numbersOf<3>(member(p, "at"), 2);
  pad.size = numbersOf<2>(member(p, "size"));
  if (const Json* layers = member(p, "layers"); layers && layers->is_array())
    for (const Json& l : *layers)
      if (l.is_string()) pad.layers.push_back(l.get<std::string>());
  if (const Json* drill = member(p, "drill"); drill && drill->is_object()) {
    // The diameter is looked for first, so it decides when both keys are present. A drill object
    // with neither key leaves the pad without a drill.
    if (const Json* d = member(*drill, "diameter")) {
      pad.drill = PadDrill{false, numberOrNaN(*d), 0, 0};
    } else if (auto size = numbersOf<2>(member(*drill, "size"))) {
      pad.drill = PadDrill{true, 0, (*size)[0], (*size)[1]};
    }
  }
  pad.extent = numbersOf<4>(member(p, "extent"));
  // numbersOf would cut a longer list down to four numbers; a box with any other count is dropped
  // instead.
  if (const Json* e = member(p, "extent"); e && e->is_array() && e->size() != 4) pad.extent.reset();
  return pad;
}

}  // namespace

FootprintDocument footprintFromJson(const Json& doc) {
  FootprintDocument out;
  out.module_name = stringMember(doc, "module_name").value_or("");
  if (const Json* pads = member(doc, "pads"); pads && pads->is_array())
    for (const Json& p : *pads) out.pads.push_back(padFromJson(p));
  if (const Json* markers = member(doc, "silk_markers"); markers && markers->is_array())
    for (const Json& m : *markers) out.silk_markers.push_back(markerFromJson(m));
  // Anything but found = true leaves the pairing empty, which toJson writes back as {"found":
  // false}.
  if (const Json* pin1 = member(doc, "pin1_silk"); pin1 && isTrue(member(*pin1, "found"))) {
    const Json* marker = member(*pin1, "marker");
    // A pairing without a marker still counts as found, with a blank marker and distance 0.
    Pin1Silk silk{marker ? markerFromJson(*marker) : SilkMarker{}, 0};
    // The pairing's own centre is the one that counts; it copies the marker's.
    silk.marker.center = numbersOf<2>(member(*pin1, "center"), 0);
    if (const Json* d = member(*pin1, "distance_mm")) silk.distance_mm = numberOrNaN(*d);
    out.pin1_silk = silk;
  }
  out.model = modelPlacementOf(doc);
  out.source = stringMember(doc, "_source").value_or("");
  out.parse_error = stringMember(doc, "_parse_error");
  out.path = stringMember(doc, "_path");
  out.stub = isTrue(member(doc, "_stub"));
  out.stub_reason = stringMember(doc, "_stub_reason");
  // The alternates go through this same function, so nested ones survive the round trip.
  if (const Json* alternates = member(doc, "_alternates"); alternates && alternates->is_array())
    for (const Json& a : *alternates) out.alternates.push_back(footprintFromJson(a));
  // A fractional score such as 3.5 is ignored and leaves the field unset.
  if (const Json* score = member(doc, "_match_score"); score && score->is_number_integer())
    out.match_score = score->get<int64_t>();
  out.model_frame = isTrue(member(doc, "_model_frame"));
  return out;
}

}  // namespace pf
