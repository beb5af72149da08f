#include "meshcast/contact_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

namespace pf::meshcast {

void Box3::add(const Box3& b) {
  for (int k = 0; k < 3; ++k) {
    min[k] = std::min(min[k], b.min[k]);
    max[k] = std::max(max[k], b.max[k]);
  }
}

Vec3 Box3::centre() const {
  return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
}

namespace {

const char* const kSideOrder[] = {"front", "right", "back", "left"};

// The middle of the span the items' centroids cover on x and on y.
template <typename T>
std::array<double, 2> centroidSpanCentre(const std::vector<T>& items) {
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (const T& it : items) {
    x0 = std::min(x0, it.centroid[0]);
    x1 = std::max(x1, it.centroid[0]);
    y0 = std::min(y0, it.centroid[1]);
    y1 = std::max(y1, it.centroid[1]);
  }
  return {(x0 + x1) / 2, (y0 + y1) / 2};
}

struct UnionFind {
  std::vector<int> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int find(int i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void unite(int a, int b) {
    int ra = find(a), rb = find(b);
    if (ra != rb) parent[ra] = rb;
  }
  // Groups in order of each group's first member.
  std::vector<std::vector<int>> groups() {
    std::map<int, size_t> at;
    std::vector<std::vector<int>> out;
    for (int i = 0; i < static_cast<int>(parent.size()); ++i) {
      int r = find(i);
      auto it = at.find(r);
      if (it == at.end()) {
        at[r] = out.size();
        out.push_back({i});
      } else {
        out[it->second].push_back(i);
      }
    }
    return out;
  }
};

Contact makeContact(const std::vector<const Piece*>& items, const std::string& side) {
  Contact c;
  c.side = side;
  Vec3 sum{0, 0, 0};
  for (const Piece* p : items) {
    c.faces.insert(c.faces.end(), p->faces.begin(), p->faces.end());
    c.box.add(p->box);
    for (int k = 0; k < 3; ++k) sum[k] += p->centroid[k];
    c.spherical = c.spherical || p->spherical;
    c.cylindrical = c.cylindrical || p->cylindrical;
  }
  double n = items.empty() ? 1.0 : static_cast<double>(items.size());
  c.centroid = {sum[0] / n, sum[1] / n, sum[2] / n};
  return c;
}

void numberInOrder(std::vector<Contact>& cs) {
  for (size_t i = 0; i < cs.size(); ++i) cs[i].id = static_cast<int>(i) + 1;
}

struct Seated {
  std::vector<Piece> pieces;
  std::optional<Piece> exposedPad;
};

// Whether a box's top view, widened by `margin`, covers the point (a body's centre).
bool coversInPlan(const Box3& b, const Vec3& point, double margin = 0.0) {
  return b.min[0] - margin <= point[0] && point[0] <= b.max[0] + margin && b.min[1] - margin <= point[1] &&
         point[1] <= b.max[1] + margin;
}

// Drops the exposed pad (covers the body centre and is much larger than a
// typical piece) and whatever does not reach the seating plane. On a
// through-hole part the legs reach below the board, so its exposed pad (a
// tab laid down) is looked for among the pieces at the body's bottom too, and
// every piece reaching well below the body is a leg, however long: a bridge
// rectifier's + leg and an LED's anode are longer than the others.
Seated contactPieces(const std::vector<Piece>& pieces, const Vec3& bodyCentre, double lowestZ,
                     std::optional<double> bodyBottom) {
  Seated out;
  auto isLeg = [bodyBottom](const Piece& p) { return bodyBottom && p.box.min[2] <= *bodyBottom - kLegBelowBodyMm; };
  std::vector<const Piece*> underBody;
  for (const Piece& p : pieces) {
    if (p.box.min[2] <= lowestZ + kSeatingReachMm || isLeg(p)) out.pieces.push_back(p);
    else if (bodyBottom && p.box.min[2] <= *bodyBottom + kSeatingReachMm) underBody.push_back(&p);
  }
  if (out.pieces.size() < 2) return out;
  std::vector<double> areas;
  for (const Piece& p : out.pieces) areas.push_back(p.box.footArea());
  const double typical = median(areas);
  std::vector<Piece> kept;
  for (Piece& p : out.pieces) {
    // A leg through the board is no pad, however much of the body it passes under (a
    // staggered TO-220's middle leg runs from the back row to the front).
    const bool covers = coversInPlan(p.box, bodyCentre);
    if (covers && !isLeg(p) && p.box.footArea() > kExposedPadAreaRatio * typical && !out.exposedPad) {
      out.exposedPad = p;
      continue;
    }
    kept.push_back(std::move(p));
  }
  out.pieces = std::move(kept);
  for (const Piece* p : underBody) {
    if (!out.exposedPad && coversInPlan(p->box, bodyCentre) && p->box.footArea() > kExposedPadAreaRatio * typical)
      out.exposedPad = *p;
  }
  return out;
}

// A pad flush with the body's edge is a perimeter pad; a ball hangs under the body, and a
// chip-scale package's outer balls come within a tenth of a millimetre of the die's edge.
bool allInsideBody(const std::vector<Piece>& pieces, const std::optional<Box3>& body) {
  if (!body || pieces.empty()) return false;
  for (const Piece& p : pieces) {
    const double m = p.spherical ? 0.0 : kInsideMarginMm;
    if (!(p.box.min[0] >= body->min[0] + m && p.box.max[0] <= body->max[0] - m && p.box.min[1] >= body->min[1] + m &&
          p.box.max[1] <= body->max[1] - m))
      return false;
  }
  return true;
}

// The side of the body each piece belongs to. A two-row package (every
// centroid on one of two lines across one axis) splits by that axis: its
// corner pins lie as near an end as a side on narrow bodies (WSON, LGA).
// Otherwise the body edge nearest the centroid, measured inwards in mm, so a
// lead outside the body belongs to the edge it leaves by.
std::optional<int> twoRowAxis(const std::vector<Piece>& items) {
  std::optional<int> best;
  double bestGap = 0;
  for (int k = 0; k < 2; ++k) {
    std::vector<double> at;
    for (const Piece& it : items) at.push_back(it.centroid[k]);
    std::sort(at.begin(), at.end());
    double gap = 0;
    size_t split = 0;
    for (size_t i = 1; i < at.size(); ++i)
      if (at[i] - at[i - 1] > gap) {
        gap = at[i] - at[i - 1];
        split = i;
      }
    if (split == 0) continue;
    const double spread = std::max(at[split - 1] - at.front(), at.back() - at[split]);
    if (spread <= 0.1 * gap && gap > 0.05 && gap > bestGap) {
      best = k;
      bestGap = gap;
    }
  }
  return best;
}

std::vector<Contact> clusterPerimeter(const std::vector<Piece>& items, const std::optional<Box3>& body) {
  if (items.size() < 2) return {};
  Box3 frame;
  if (body) {
    frame = *body;
  } else {
    for (const Piece& it : items) frame.add(it.box);
  }
  const auto twoRows = twoRowAxis(items);
  const auto centre = centroidSpanCentre(items);
  std::map<std::string, std::vector<const Piece*>> bySide;
  for (const Piece& it : items) {
    const double x = it.centroid[0], y = it.centroid[1];
    const char* side = nullptr;
    if (twoRows && *twoRows == 1 && items.size() > 1) side = y > centre[1] ? "back" : "front";
    if (twoRows && *twoRows == 0 && items.size() > 1) side = x > centre[0] ? "right" : "left";
    if (!side) {
      const std::pair<double, const char*> edges[] = {{y - frame.min[1], "front"},
                                                      {frame.max[0] - x, "right"},
                                                      {frame.max[1] - y, "back"},
                                                      {x - frame.min[0], "left"}};
      side = std::min_element(std::begin(edges), std::end(edges),
                              [](const auto& a, const auto& b) { return a.first < b.first; })
                 ->second;
    }
    bySide[side].push_back(&it);
  }
  std::vector<Contact> out;
  for (const char* side : kSideOrder) {
    const std::string s = side;
    const int axis = s == "front" || s == "back" ? 0 : 1;
    auto list = bySide[s];
    std::stable_sort(list.begin(), list.end(),
                     [axis](const Piece* a, const Piece* b) { return a->centroid[axis] < b->centroid[axis]; });
    // Only pieces that overlap along the side (a lead split by the moulding) join.
    std::vector<std::vector<const Piece*>> runs;
    double hi = -INFINITY;
    for (const Piece* it : list) {
      if (!runs.empty() && it->box.min[axis] <= hi + 0.001) {
        runs.back().push_back(it);
        hi = std::max(hi, it->box.max[axis]);
      } else {
        runs.push_back({it});
        hi = it->box.max[axis];
      }
    }
    std::vector<Contact> clusters;
    for (const auto& r : runs) clusters.push_back(makeContact(r, s));
    auto by = [&clusters](int k, bool ascending) {
      std::stable_sort(clusters.begin(), clusters.end(), [k, ascending](const Contact& a, const Contact& b) {
        return ascending ? a.centroid[k] < b.centroid[k] : b.centroid[k] < a.centroid[k];
      });
    };
    if (s == "front") by(0, true);
    if (s == "right") by(1, true);
    if (s == "back") by(0, false);
    if (s == "left") by(1, false);
    out.insert(out.end(), clusters.begin(), clusters.end());
  }
  numberInOrder(out);
  return out;
}

// The largest ratio jump among nearest-neighbour distances separates distances
// inside one contact from distances between contacts.
double gridThreshold(const std::vector<Vec3>& pts) {
  std::vector<double> nn;
  for (size_t i = 0; i < pts.size(); ++i) {
    double best = INFINITY;
    for (size_t j = 0; j < pts.size(); ++j) {
      if (j == i) continue;
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += (pts[i][k] - pts[j][k]) * (pts[i][k] - pts[j][k]);
      best = std::min(best, d2);
    }
    const double d = std::sqrt(best);
    if (std::isfinite(d) && d > 1e-6) nn.push_back(d);
  }
  std::sort(nn.begin(), nn.end());
  double eps;
  if (nn.size() < 2) {
    eps = nn.empty() ? 0.5 : nn[0] / 2;
  } else {
    double bestRatio = 1;
    size_t at = 0;
    bool found = false;
    for (size_t i = 0; i + 1 < nn.size(); ++i) {
      if (nn[i] < 1e-9) continue;
      const double r = nn[i + 1] / nn[i];
      if (r > bestRatio) {
        bestRatio = r;
        at = i;
        found = true;
      }
    }
    eps = found && bestRatio >= 1.5 ? std::sqrt(nn[at] * nn[at + 1])
                                    : nn[static_cast<size_t>(std::floor(0.8 * static_cast<double>(nn.size())))] / 2;
  }
  return std::max(eps, 0.05);
}

std::vector<Contact> clusterGrid(const std::vector<Piece>& items) {
  if (items.size() < 2) return {};
  std::vector<Vec3> pts;
  for (const Piece& p : items) pts.push_back(p.centroid);
  const double eps = gridThreshold(pts);
  UnionFind uf(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    for (size_t j = i + 1; j < pts.size(); ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += (pts[i][k] - pts[j][k]) * (pts[i][k] - pts[j][k]);
      if (d2 <= eps * eps) uf.unite(static_cast<int>(i), static_cast<int>(j));
    }
  }
  std::vector<Contact> out;
  for (const auto& g : uf.groups()) {
    std::vector<const Piece*> members;
    for (int i : g) members.push_back(&items[i]);
    out.push_back(makeContact(members, "bottom"));
  }
  std::stable_sort(out.begin(), out.end(), [](const Contact& a, const Contact& b) {
    if (std::abs(a.centroid[1] - b.centroid[1]) <= 0.01) return a.centroid[0] < b.centroid[0];
    return a.centroid[1] < b.centroid[1];
  });
  numberInOrder(out);
  return out;
}

// The foot: faces lying wholly within 0.3 mm of the contact's bottom, or a twentieth of its
// height (a gull-wing's flat, a leg's tip, a tall leg's pointed tip).
std::vector<int> footFaces(const Contact& c, const std::vector<Box3>& faces) {
  const double reach = std::max(0.3, 0.05 * (c.box.max[2] - c.box.min[2]));
  std::vector<int> out;
  for (int i : c.faces)
    if (faces[i].max[2] <= c.box.min[2] + reach) out.push_back(i);
  return out;
}

// Whether the foot faces touch one another in plan as one tip does: two legs joined
// higher up (a SIP's bent pair, a bridge's leg and its tab) have two.
bool oneFoot(const Contact& c, const std::vector<Box3>& faces) {
  const std::vector<int> foot = footFaces(c, faces);
  if (foot.empty()) return false;
  UnionFind uf(foot.size());
  auto touch = [](const Box3& a, const Box3& b) {
    return a.min[0] <= b.max[0] + 0.01 && b.min[0] <= a.max[0] + 0.01 && a.min[1] <= b.max[1] + 0.01 &&
           b.min[1] <= a.max[1] + 0.01;
  };
  for (size_t i = 0; i < foot.size(); ++i)
    for (size_t j = i + 1; j < foot.size(); ++j)
      if (touch(faces[foot[i]], faces[foot[j]])) uf.unite(static_cast<int>(i), static_cast<int>(j));
  return uf.groups().size() == 1;
}

// Tall thin faces standing on the seating plane; the chamfer, shaft and tip of
// one leg join within 1 mm.
std::vector<Contact> thruHoleLegs(const std::vector<Box3>& faces, std::vector<Piece>& legs) {
  legs.clear();
  if (faces.size() < 3) return {};
  double seat = INFINITY;
  for (const Box3& b : faces) seat = std::min(seat, b.min[2]);
  for (size_t i = 0; i < faces.size(); ++i) {
    const Box3& b = faces[i];
    const double w = b.max[0] - b.min[0], d = b.max[1] - b.min[1], h = b.max[2] - b.min[2];
    const double foot = std::max(w, d);
    if (b.min[2] - seat <= kSeatingReachMm && foot <= 1.5 && h >= 0.8 && h / std::max(foot, 1e-3) >= 1.2) {
      Piece p;
      p.faces = {static_cast<int>(i)};
      p.box = b;
      p.centroid = b.centre();
      legs.push_back(p);
    }
  }
  if (legs.size() < 2) return {};
  UnionFind uf(legs.size());
  for (size_t i = 0; i < legs.size(); ++i)
    for (size_t j = i + 1; j < legs.size(); ++j)
      if (std::hypot(legs[i].centroid[0] - legs[j].centroid[0], legs[i].centroid[1] - legs[j].centroid[1]) <= 1.0)
        uf.unite(static_cast<int>(i), static_cast<int>(j));
  std::vector<Contact> out;
  for (const auto& g : uf.groups()) {
    std::vector<const Piece*> members;
    for (int i : g) members.push_back(&legs[i]);
    out.push_back(makeContact(members, "bottom"));
  }
  auto spread = [&out](int k) {
    double lo = INFINITY, hi = -INFINITY;
    for (const Contact& c : out) {
      lo = std::min(lo, c.centroid[k]);
      hi = std::max(hi, c.centroid[k]);
    }
    return hi - lo;
  };
  const int axis = spread(0) >= spread(1) ? 0 : 1;
  std::stable_sort(out.begin(), out.end(),
                   [axis](const Contact& a, const Contact& b) { return a.centroid[axis] < b.centroid[axis]; });
  numberInOrder(out);
  return out;
}

// The side counter-clockwise next to the marker's corner; pin 1 is that side's
// first contact in counter-clockwise order.
int pin1ByMarker(const std::vector<Contact>& cs, const std::optional<Vec3>& marker) {
  if (!marker || cs.size() < 2) return -1;
  const auto centre = centroidSpanCentre(cs);
  const double dx = (*marker)[0] - centre[0], dy = (*marker)[1] - centre[1];
  std::string side = "back";
  if (dx < 0 && dy > 0) side = "left";
  else if (dx < 0 && dy < 0) side = "front";
  else if (dx > 0 && dy < 0) side = "right";
  for (size_t i = 0; i < cs.size(); ++i)
    if (cs[i].side == side) return static_cast<int>(i);
  int best = -1;
  double bestD = INFINITY;
  for (size_t i = 0; i < cs.size(); ++i) {
    const double d = std::hypot(cs[i].centroid[0] - (*marker)[0], cs[i].centroid[1] - (*marker)[1]);
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Perimeter orders are cyclic and rotate; a row or grid whose pin 1 is last runs backwards.
std::vector<Contact> numberFrom(std::vector<Contact> cs, int index) {
  if (index <= 0 || index >= static_cast<int>(cs.size())) return cs;
  bool linear = std::all_of(cs.begin(), cs.end(), [](const Contact& c) { return c.side == "bottom"; });
  if (linear && index == static_cast<int>(cs.size()) - 1) {
    std::reverse(cs.begin(), cs.end());
  } else {
    std::rotate(cs.begin(), cs.begin() + index, cs.end());
  }
  numberInOrder(cs);
  return cs;
}

}  // namespace

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

ContactResult discoverContacts(const ContactInput& in) {
  ContactResult r;
  double lowestZ = 0;
  if (!in.faces.empty()) {
    lowestZ = INFINITY;
    for (const Box3& b : in.faces) lowestZ = std::min(lowestZ, b.min[2]);
  }
  auto fromPieces = [&](const std::vector<Piece>& pieces) -> std::vector<Contact> {
    Box3 all;
    for (const Piece& p : pieces) all.add(p.box);
    const Vec3 bodyCentre = in.body ? in.body->centre() : all.centre();
    // Only legs reaching well below the body make it a through-hole part.
    std::optional<double> bodyBottom;
    if (in.body && in.body->min[2] - lowestZ >= kLegBelowBodyMm) bodyBottom = in.body->min[2];
    Seated kept = contactPieces(pieces, bodyCentre, lowestZ, bodyBottom);
    r.exposedPad = kept.exposedPad;
    if (kept.pieces.size() < 2) return {};
    r.layout = allInsideBody(kept.pieces, in.body) ? "grid" : "perimeter";
    return r.layout == "grid" ? clusterGrid(kept.pieces) : clusterPerimeter(kept.pieces, in.body);
  };
  std::vector<Contact> clusters;
  std::string host;
  if (!in.pinPieces.empty()) {
    clusters = fromPieces(in.pinPieces);
    host = "pin";
  }
  for (size_t g = 0; clusters.size() < 2 && g < in.laterPinPieces.size(); ++g) {
    clusters = fromPieces(in.laterPinPieces[g]);
    host = "pin";
  }
  if (clusters.empty() && in.contactFaceCount >= 4) {
    clusters = fromPieces(in.contactPieces);
    host = "contact";
  }
  if (clusters.size() <= 4) {
    std::vector<Piece> legPieces;
    auto legs = thruHoleLegs(in.faces, legPieces);
    // Through-hole legs reach well below the body; an SMD part's leads end
    // at its bottom, and their tall faces are no legs.
    const bool belowBody = !in.body || in.body->min[2] - lowestZ >= kLegBelowBodyMm;
    // Leads that are themselves legs through the board, each on one foot, stay as found
    // when every tall face belongs to one of them: a wide leg's side faces stand more than
    // a millimetre apart and would count as two legs.
    auto inLead = [&clusters](const Contact& leg) {
      return std::any_of(clusters.begin(), clusters.end(),
                         [&leg](const Contact& c) { return coversInPlan(c.box, leg.centroid, 0.05); });
    };
    const bool leadsAreLegs =
        in.body && clusters.size() >= 2 &&
        std::all_of(clusters.begin(), clusters.end(),
                    [&in](const Contact& c) {
                      return c.box.min[2] <= in.body->min[2] - kLegBelowBodyMm && oneFoot(c, in.faces);
                    }) &&
        std::all_of(legs.begin(), legs.end(), inLead);
    if (belowBody && !leadsAreLegs && legs.size() > clusters.size()) {
      clusters = std::move(legs);
      r.layout = "thru-hole";
      host = in.hasPins ? "pin" : in.hasContacts ? "contact" : in.hasBody ? "body" : host;
    }
  }
  if (!host.empty() && clusters.size() >= 2) {
    int at = pin1ByMarker(clusters, in.marker);
    if (at >= 0) {
      r.pin1Source = "marker";
      clusters = numberFrom(std::move(clusters), at);
    }
  }
  // A ball has no foot faces, and takes every face that touches its bottom.
  for (Contact& c : clusters) {
    for (int i : footFaces(c, in.faces)) c.foot.add(in.faces[i]);
    if (c.foot.empty())
      for (int i : c.faces)
        if (in.faces[i].min[2] <= c.box.min[2] + 0.05) c.foot.add(in.faces[i]);
  }
  r.host = host;
  if (!host.empty()) r.contacts = std::move(clusters);
  if (host.empty()) r.layout.clear();
  return r;
}

std::optional<double> contactPitch(const ContactResult& r) {
  const auto& cs = r.contacts;
  if (cs.size() < 2) return std::nullopt;
  auto foot = [](const Contact& c) { return c.foot.empty() ? c.centroid : c.foot.centre(); };
  if (r.layout == "grid") {
    std::vector<double> nn;
    for (size_t i = 0; i < cs.size(); ++i) {
      double best = INFINITY;
      for (size_t j = 0; j < cs.size(); ++j)
        if (j != i) best = std::min(best, std::hypot(foot(cs[i])[0] - foot(cs[j])[0], foot(cs[i])[1] - foot(cs[j])[1]));
      nn.push_back(best);
    }
    return median(nn);
  }
  std::optional<double> best;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> at;
    for (const Contact& c : cs) {
      // Rows along x are the front and back sides; along y the left and right.
      const bool alongX = c.side == "front" || c.side == "back";
      if (c.side != "bottom" && alongX != (axis == 0)) continue;
      at.push_back(foot(c)[axis]);
    }
    std::sort(at.begin(), at.end());
    std::vector<double> steps;
    for (size_t i = 1; i < at.size(); ++i)
      if (at[i] - at[i - 1] > 0.05) steps.push_back(at[i] - at[i - 1]);  // closer is one position
    if (steps.empty()) continue;
    const double m = median(steps);
    if (!best || m < *best) best = m;
  }
  return best;
}

}  // namespace pf::meshcast
