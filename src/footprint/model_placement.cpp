#include "footprint/model_placement.h"

#include <cmath>
#include <utility>

namespace pf {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

std::optional<double> finiteNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

Vec3 triple(const Json& doc, std::string_view key, double neutral) {
  Vec3 out{neutral, neutral, neutral};
  const Json* v = member(doc, key);
  if (v == nullptr || !v->is_array()) return out;
  for (size_t i = 0; i < 3 && i < v->size(); ++i) out[i] = finiteNumber((*v)[i]).value_or(neutral);
  return out;
}

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
  return out;
}

// A right-handed turn by `deg` about one axis (counter-clockwise looking down the axis).
Mat3 turn(int axis, double deg) {
  const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
  if (axis == 0) return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
  if (axis == 1) return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// KiCad puts a model point p at offset + Rz(-z)·Ry(-y)·Rx(-x)·scale·p; this is the linear part
// of the way back: scale⁻¹·Rx(x)·Ry(y)·Rz(z).
Mat3 backwards(const ModelPlacement& m) {
  Mat3 l = multiply(turn(0, m.rotate_deg[0]), multiply(turn(1, m.rotate_deg[1]), turn(2, m.rotate_deg[2])));
  for (int r = 0; r < 3; ++r) {
    const double s = m.scale[r];
    const double k = std::isfinite(s) && s != 0 ? 1 / s : 1;  // a zero scale would crush the model; ignore it
    for (double& v : l[r]) v *= k;
  }
  return l;
}

Vec3 apply(const Mat3& l, const Vec3& v) {
  return {l[0][0] * v[0] + l[0][1] * v[1] + l[0][2] * v[2], l[1][0] * v[0] + l[1][1] * v[1] + l[1][2] * v[2],
          l[2][0] * v[0] + l[2][1] * v[1] + l[2][2] * v[2]};
}

// Trigonometry leaves 1e-16 where a quarter turn means 0; a nanometre is far below any footprint tolerance.
double tidy(double v) { return std::round(v * 1e9) / 1e9 + 0.0; }

struct Frame {
  ModelPlacement m;
  Mat3 l;

  std::array<double, 2> point(double x, double y) const {
    // Footprint axes to the 3D viewer's (y towards the back), back through the placement, and
    // back to footprint axes.
    Vec3 p = apply(l, {x - m.offset_mm[0], -y - m.offset_mm[1], -m.offset_mm[2]});
    return {tidy(p[0]), tidy(-p[1])};
  }

  // A direction in the footprint plane at `deg` (counter-clockwise seen from the top), mapped:
  // its new angle and the length factor along it.
  std::pair<double, double> direction(double deg) const {
    const double a = deg * M_PI / 180;
    Vec3 d = apply(l, {std::cos(a), std::sin(a), 0});
    return {std::atan2(d[1], d[0]) * 180 / M_PI, std::hypot(d[0], d[1])};
  }
};

double normalizedDegrees(double deg) {
  double d = std::fmod(deg, 360.0);
  if (d <= -180) d += 360;
  if (d > 180) d -= 360;
  return tidy(d);
}

// Points that are not finite stay as they are: they stand for no value.
template <size_t N>
void movePoint(const Frame& f, std::optional<std::array<double, N>>& xy) {
  if (!xy || !std::isfinite((*xy)[0]) || !std::isfinite((*xy)[1])) return;
  auto p = f.point((*xy)[0], (*xy)[1]);
  (*xy)[0] = p[0];
  (*xy)[1] = p[1];
}

void movePad(const Frame& f, FootprintPad& pad) {
  double angle = 0;
  if (pad.at) angle = std::isfinite((*pad.at)[2]) ? (*pad.at)[2] : 0;
  movePoint(f, pad.at);
  const auto [newAngle, alongW] = f.direction(angle);
  const auto alongH = f.direction(angle + 90).second;
  if (pad.at) (*pad.at)[2] = normalizedDegrees(newAngle);
  auto scaled = [](double& v, double k) {
    if (std::isfinite(v)) v = tidy(v * k);
  };
  if (pad.size) {
    scaled((*pad.size)[0], alongW);
    scaled((*pad.size)[1], alongH);
  }
  if (pad.extent) {
    auto& e = *pad.extent;
    scaled(e[0], alongW);
    scaled(e[2], alongW);
    scaled(e[1], alongH);
    scaled(e[3], alongH);
    for (int lo = 0; lo < 2; ++lo)
      if (e[lo] > e[lo + 2]) std::swap(e[lo], e[lo + 2]);
  }
  if (pad.drill) {
    if (pad.drill->oval) {
      scaled(pad.drill->width, alongW);
      scaled(pad.drill->height, alongH);
    } else {
      scaled(pad.drill->diameter, alongW);
    }
  }
}

}  // namespace

std::optional<ModelPlacement> modelPlacementOf(const Json& doc) {
  const Json* model = member(doc, "model");
  if (model == nullptr || !model->is_object()) return std::nullopt;
  ModelPlacement m;
  m.path = stringMember(*model, "path").value_or("");
  m.offset_mm = triple(*model, "offset_mm", 0);
  m.scale = triple(*model, "scale", 1);
  m.rotate_deg = triple(*model, "rotate_deg", 0);
  return m;
}

bool isIdentityPlacement(const ModelPlacement& m) {
  for (int i = 0; i < 3; ++i)
    if (m.offset_mm[i] != 0 || m.scale[i] != 1 || std::fmod(m.rotate_deg[i], 360.0) != 0) return false;
  return true;
}

std::array<double, 2> footprintPointInModelFrame(const ModelPlacement& m, double x, double y) {
  return Frame{m, backwards(m)}.point(x, y);
}

FootprintDocument footprintInModelFrame(const FootprintDocument& doc) {
  if (doc.model_frame || !doc.model) return doc;
  // A value that is not finite counts as missing: the neutral one.
  ModelPlacement m = *doc.model;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(m.offset_mm[i])) m.offset_mm[i] = 0;
    if (!std::isfinite(m.scale[i])) m.scale[i] = 1;
    if (!std::isfinite(m.rotate_deg[i])) m.rotate_deg[i] = 0;
  }
  if (isIdentityPlacement(m)) return doc;
  const Frame f{m, backwards(m)};
  FootprintDocument out = doc;
  for (FootprintPad& pad : out.pads) movePad(f, pad);
  for (SilkMarker& m : out.silk_markers) movePoint(f, m.center);
  if (out.pin1_silk) movePoint(f, out.pin1_silk->marker.center);
  out.model_frame = true;
  return out;
}

}  // namespace pf
