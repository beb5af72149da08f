#include "cli/detect_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "footprint/model_placement.h"

namespace pf::cli {

namespace {

std::optional<double> num(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> numAt(const Json& object, std::string_view key) { return num(member(object, key)); }

std::array<double, 3> vec3(const Json* v) {
  std::array<double, 3> out{0, 0, 0};
  if (v == nullptr || !v->is_array()) return out;
  for (size_t i = 0; i < 3 && i < v->size(); ++i)
    if (auto d = num(&(*v)[i])) out[i] = *d;
  return out;
}

std::string fmt(double v, int digits = 3) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string s = buf;
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  return s == "-0" ? "0" : s;
}

double round4(double v) { return std::round(v * 1e4) / 1e4 + 0.0; }

DetectCheck check(std::string id, std::string status, Json expected, Json found, std::string detail) {
  return {std::move(id), std::move(status), std::move(expected), std::move(found), std::move(detail)};
}

// ── Footprint pads (millimetres, footprint axes: x right, y down) ─────
struct PadBox {
  std::string number;
  double minX, maxX, minY, maxY;
  double area() const { return (maxX - minX) * (maxY - minY); }
  double cx() const { return (minX + maxX) / 2; }
  double cy() const { return (minY + maxY) / 2; }
};

// A plated hole of 3 mm or more holds a screw (a TO-3's case, a heatsink tab),
// not a lead, so no contact is looked for over it.
bool isScrewHole(const Json& pad) {
  const Json* drill = member(pad, "drill");
  if (drill == nullptr || !drill->is_object()) return false;
  auto d = numAt(*drill, "diameter");
  if (!d) {
    const Json* size = member(*drill, "size");
    if (size && size->is_array() && size->size() >= 2) {
      auto w = num(&(*size)[0]), h = num(&(*size)[1]);
      if (w && h) d = std::min(*w, *h);
    }
  }
  return d && *d >= 3.0;
}

// Pads that carry copper; KiCad's paste-only apertures of an exposed pad are
// not lands.
bool isCopper(const Json& pad) {
  const Json* layers = member(pad, "layers");
  if (layers == nullptr || !layers->is_array() || layers->empty()) return true;
  static const std::regex cu("(^|\\.)Cu$", std::regex::icase);
  for (const Json& l : *layers)
    if (l.is_string() && std::regex_search(l.get<std::string>(), cu)) return true;
  return false;
}

// The box a pad covers, its rotation taken into account.
std::optional<PadBox> padBox(const Json& pad) {
  const Json* at = member(pad, "at");
  const Json* size = member(pad, "size");
  if (at == nullptr || !at->is_array() || at->size() < 2) return std::nullopt;
  auto x = num(&(*at)[0]), y = num(&(*at)[1]);
  if (!x || !y) return std::nullopt;
  double rot = at->size() > 2 ? num(&(*at)[2]).value_or(0) : 0;
  double w = 0, h = 0;
  if (size != nullptr && size->is_array() && size->size() >= 2) {
    w = num(&(*size)[0]).value_or(0);
    h = num(&(*size)[1]).value_or(0);
  }
  const double a = rot * M_PI / 180;
  auto number = stringMember(pad, "number").value_or("");
  // A custom pad: the box of its primitives, turned with the pad. Footprint
  // rotations run counter-clockwise on screen, which is clockwise in y-down.
  if (const Json* e = member(pad, "extent"); e && e->is_array() && e->size() == 4) {
    auto x0 = num(&(*e)[0]), y0 = num(&(*e)[1]), x1 = num(&(*e)[2]), y1 = num(&(*e)[3]);
    if (x0 && y0 && x1 && y1) {
      PadBox b{number, INFINITY, -INFINITY, INFINITY, -INFINITY};
      for (double px : {*x0, *x1})
        for (double py : {*y0, *y1}) {
          const double rx = *x + px * std::cos(a) + py * std::sin(a), ry = *y - px * std::sin(a) + py * std::cos(a);
          b = {number, std::min(b.minX, rx), std::max(b.maxX, rx), std::min(b.minY, ry), std::max(b.maxY, ry)};
        }
      return b;
    }
  }
  const double hw = (std::abs(w * std::cos(a)) + std::abs(h * std::sin(a))) / 2;
  const double hh = (std::abs(w * std::sin(a)) + std::abs(h * std::cos(a))) / 2;
  return PadBox{number, *x - hw, *x + hw, *y - hh, *y + hh};
}

struct Lands {
  std::vector<PadBox> pads;      // copper pads with a number, exposed pad apart
  std::optional<PadBox> exposed;  // the exposed pad, when the footprint has one
  double cx = 0, cy = 0, hx = 1, hy = 1;  // centre and half-extent of all copper pads
  size_t numbers = 0;            // distinct pad numbers, exposed pad apart
};

// As on the model: a pad that covers the footprint's centre and is more than
// twice the median pad area is the exposed pad (all pads of its number).
Lands landsOf(const Json& doc) {
  Lands out;
  std::vector<PadBox> all;
  if (const Json* pads = member(doc, "pads"); pads && pads->is_array())
    for (const Json& p : *pads)
      if (isCopper(p) && !isScrewHole(p))
        if (auto b = padBox(p); b && !b->number.empty()) all.push_back(*b);
  if (all.empty()) return out;
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  std::vector<double> areas;
  for (const PadBox& b : all) {
    x0 = std::min(x0, b.minX);
    x1 = std::max(x1, b.maxX);
    y0 = std::min(y0, b.minY);
    y1 = std::max(y1, b.maxY);
    areas.push_back(b.area());
  }
  out.cx = (x0 + x1) / 2;
  out.cy = (y0 + y1) / 2;
  out.hx = std::max((x1 - x0) / 2, 1e-6);
  out.hy = std::max((y1 - y0) / 2, 1e-6);
  std::sort(areas.begin(), areas.end());
  const double median = areas[areas.size() / 2];
  // The exposed pad: one pad that covers the centre and is more than twice the
  // median pad, or a number whose pads together do (a SON's pad split in
  // pieces). Its number also names its thermal vias and pieces. A lead outside
  // the inner area may share the number (a tab numbered like a lead) and stays
  // a land.
  std::string epNumber;
  const PadBox* epCover = nullptr;
  auto covers = [&out](const PadBox& b) {
    return b.minX <= out.cx && out.cx <= b.maxX && b.minY <= out.cy && out.cy <= b.maxY;
  };
  if (all.size() >= 3) {
    for (const PadBox& b : all) {
      if (covers(b) && b.area() > 2 * median) {
        out.exposed = b;
        epNumber = b.number;
        epCover = &b;
        break;
      }
    }
    if (!out.exposed) {
      std::map<std::string, std::pair<PadBox, double>> byNumber;  // union box, summed area
      for (const PadBox& b : all) {
        auto [it, fresh] = byNumber.try_emplace(b.number, b, 0.0);
        PadBox& u = it->second.first;
        u = {b.number, std::min(u.minX, b.minX), std::max(u.maxX, b.maxX), std::min(u.minY, b.minY),
             std::max(u.maxY, b.maxY)};
        it->second.second += b.area();
      }
      for (const auto& [number, entry] : byNumber) {
        bool single = std::count_if(all.begin(), all.end(), [&](const PadBox& b) { return b.number == number; }) == 1;
        if (!single && covers(entry.first) && entry.second > 2 * median) {
          out.exposed = entry.first;
          epNumber = number;
          break;
        }
      }
    }
  }
  // The inner area: the box of the other numbers' pad centres.
  PadBox inner{"", INFINITY, -INFINITY, INFINITY, -INFINITY};
  for (const PadBox& b : all) {
    if (b.number == epNumber) continue;
    inner.minX = std::min(inner.minX, (b.minX + b.maxX) / 2);
    inner.maxX = std::max(inner.maxX, (b.minX + b.maxX) / 2);
    inner.minY = std::min(inner.minY, (b.minY + b.maxY) / 2);
    inner.maxY = std::max(inner.maxY, (b.minY + b.maxY) / 2);
  }
  // Pieces of the exposed pad's number join it where they touch it or a piece
  // already joined (a SON's ears), or where they lie in the inner area.
  std::set<const PadBox*> epParts;
  if (out.exposed && epCover) {
    epParts.insert(epCover);
    auto touches = [](const PadBox& a, const PadBox& b) {
      const double m = 0.05;
      return a.minX <= b.maxX + m && a.maxX >= b.minX - m && a.minY <= b.maxY + m && a.maxY >= b.minY - m;
    };
    for (bool grew = true; grew;) {
      grew = false;
      for (const PadBox& b : all) {
        if (b.number != epNumber || epParts.count(&b)) continue;
        const double x = (b.minX + b.maxX) / 2, y = (b.minY + b.maxY) / 2;
        const bool inInner = inner.minX < x && x < inner.maxX && inner.minY < y && y < inner.maxY;
        const bool joins = inInner || std::any_of(epParts.begin(), epParts.end(),
                                                  [&](const PadBox* p) { return touches(b, *p); });
        if (joins) {
          epParts.insert(&b);
          grew = true;
        }
      }
    }
  }
  auto partOfExposed = [&](const PadBox& b) {
    if (!out.exposed || b.number != epNumber) return false;
    return !epCover || epParts.count(&b) > 0;
  };
  std::set<std::string> numbers;
  for (const PadBox& b : all) {
    if (partOfExposed(b)) continue;
    out.pads.push_back(b);
    numbers.insert(b.number);
  }
  out.numbers = numbers.size();
  return out;
}

// ── Matching pads to contacts, in the model's top view ──
struct Rect {
  double minX, maxX, minY, maxY;
  double cx() const { return (minX + maxX) / 2; }
  double cy() const { return (minY + maxY) / 2; }
  double area() const { return (maxX - minX) * (maxY - minY); }
  bool holds(const std::optional<std::array<double, 2>>& p) const {
    return p && minX <= (*p)[0] && (*p)[0] <= maxX && minY <= (*p)[1] && (*p)[1] <= maxY;
  }
};

struct ContactBox {
  int id;
  Rect r;
  std::optional<std::array<double, 2>> foot;  // where it meets the board
};

// Contacts in mm after the unit rescale, model axes (+y the back of the board).
std::vector<ContactBox> contactBoxes(const Json& detection, double factor) {
  std::vector<ContactBox> out;
  const Json* contacts = member(detection, "contacts");
  if (contacts == nullptr || !contacts->is_array()) return out;
  for (const Json& c : *contacts) {
    const Json* box = member(c, "box_mm");
    if (box == nullptr) continue;
    auto lo = vec3(member(*box, "min")), hi = vec3(member(*box, "max"));
    int id = static_cast<int>(numAt(c, "id").value_or(0));
    out.push_back({id, {lo[0] * factor, hi[0] * factor, lo[1] * factor, hi[1] * factor}, std::nullopt});
    if (const Json* foot = member(c, "foot_mm"); foot && foot->is_array()) {
      auto f = vec3(foot);
      out.back().foot = std::array<double, 2>{f[0] * factor, f[1] * factor};
    }
  }
  return out;
}

// How a footprint is laid under the model: footprints are y-down, so y is
// negated as on the page; then optionally turned by quarter turns
// counter-clockwise about the pads' centre and moved onto the contacts' centre.
struct Placement {
  int quarters = 0;
  double pcx = 0, pcy = 0;  // pads' centre, model axes
  double ccx = 0, ccy = 0;  // contacts' centre
  std::array<double, 2> point(double fx, double fy) const {
    double x = fx, y = -fy;
    if (quarters == 0) return {x, y};
    double dx = x - pcx, dy = y - pcy;
    for (int q = 0; q < quarters; ++q) {
      double t = dx;
      dx = -dy;
      dy = t;
    }
    return {ccx + dx, ccy + dy};
  }
  Rect rect(const PadBox& p) const {
    auto a = point(p.minX, p.minY), b = point(p.maxX, p.maxY);
    return {std::min(a[0], b[0]), std::max(a[0], b[0]), std::min(a[1], b[1]), std::max(a[1], b[1])};
  }
};

// Pad "1", or "A1" on a grid array.
bool isPinOne(const std::string& number) { return number == "1" || number == "A1"; }

std::string turnText(int quarters) {
  return quarters == 1 ? "90° counter-clockwise" : quarters == 2 ? "180°" : "90° clockwise";
}

struct PadMatch {
  size_t matched = 0;                    // pads that lie over a contact
  std::vector<std::string> padsWithout;  // numbers none of whose pads lies over a contact
  std::vector<int> contactsWithout;
  bool hasPad1 = false;
  std::optional<int> pad1Contact;
  std::string numbering;  // "counter-clockwise", "clockwise" or "" (neither, or too few numbers)
  size_t joined = 0;      // contacts under a pad that another contact already took
  bool fits() const { return padsWithout.empty() && contactsWithout.empty(); }
};

// The direction the footprint's numbers run over the contacts. Only reported:
// the model proves where pin 1 is and that every pad has a contact, not how a
// footprint chose to number the rest (clockwise LGAs, unpopulated positions,
// border LGAs numbered as a grid are all right).
std::string numberingOf(const std::vector<std::pair<long, int>>& numberToContact, size_t contactCount) {
  if (numberToContact.size() < 3 || contactCount < 3) return "";
  size_t ccw = 0, cw = 0;
  const int n = static_cast<int>(contactCount);
  for (size_t i = 1; i < numberToContact.size(); ++i) {
    const int a = numberToContact[i - 1].second, b = numberToContact[i].second;
    if (b == a % n + 1) ++ccw;
    if (a == b % n + 1) ++cw;
  }
  const size_t steps = numberToContact.size() - 1;
  if (ccw * 10 >= steps * 8) return "counter-clockwise";
  if (cw * 10 >= steps * 8) return "clockwise";
  return "";
}

// The contact whose box overlaps the pad most, or none; a contact that meets the board
// inside the pad comes first, so a lead bent over the body (a vertical diode's,
// a right-angle header's) does not take its neighbour's pad.
const ContactBox* contactUnder(const Rect& pad, const std::vector<ContactBox>& contacts) {
  const ContactBox* best = nullptr;
  double bestArea = 0;
  bool bestFootIn = false;
  for (const ContactBox& c : contacts) {
    const double ox = std::min(pad.maxX, c.r.maxX) - std::max(pad.minX, c.r.minX);
    const double oy = std::min(pad.maxY, c.r.maxY) - std::max(pad.minY, c.r.minY);
    if (ox <= 0 || oy <= 0) continue;
    const bool footIn = pad.holds(c.foot);
    if ((footIn && !bestFootIn) || (footIn == bestFootIn && ox * oy > bestArea)) {
      bestArea = ox * oy;
      best = &c;
      bestFootIn = footIn;
    }
  }
  return best;
}

// Each pad takes the contact its box overlaps most. A number shared by several
// pads needs a contact under one of them, not under all.
PadMatch matchPads(const Lands& lands, const std::vector<ContactBox>& contacts, const Placement& at) {
  PadMatch m;
  std::set<int> used;
  std::map<std::string, bool> numberHit;
  std::vector<std::string> order;
  std::map<long, int> byNumber;
  for (const PadBox& p : lands.pads) {
    const ContactBox* best = contactUnder(at.rect(p), contacts);
    if (!numberHit.count(p.number)) order.push_back(p.number);
    bool& hit = numberHit[p.number];
    if (best) {
      ++m.matched;
      used.insert(best->id);
      hit = true;
      if (!p.number.empty() && p.number.size() < 9 && p.number.find_first_not_of("0123456789") == std::string::npos)
        byNumber.try_emplace(std::stol(p.number), best->id);
    }
    if (isPinOne(p.number)) {
      m.hasPad1 = true;
      if (best && !m.pad1Contact) m.pad1Contact = best->id;
    }
  }
  for (const std::string& n : order)
    if (!numberHit[n]) m.padsWithout.push_back(n);
  // A pad that joins several leads (a power package's source comb, drain
  // leads drawn into the exposed pad) covers each lead that meets the board
  // inside it. Only a pad at least twice the lead's size joins: a lead beside
  // a pad of its own size is a lead without a pad.
  auto footIn = [](const ContactBox& c, const Rect& r) { return r.area() >= 2 * c.r.area() && r.holds(c.foot); };
  for (const ContactBox& c : contacts) {
    if (used.count(c.id)) continue;
    bool joined = lands.exposed && footIn(c, at.rect(*lands.exposed));
    for (const PadBox& p : lands.pads) joined = joined || footIn(c, at.rect(p));
    if (joined) {
      used.insert(c.id);
      ++m.joined;
    } else {
      m.contactsWithout.push_back(c.id);
    }
  }
  m.numbering = numberingOf({byNumber.begin(), byNumber.end()}, contacts.size());
  return m;
}

// ── Corners ──────────────────────────────────────────────
// "N"/"S" then "E"/"W" seen from the top, north being the back of the board;
// "*" where the point sits on the middle line (within 15 % of the half-size).
std::string cornerOf(double dx, double dy, double hx, double hy) {
  std::string c;
  c += std::abs(dy) < 0.15 * hy ? '*' : dy > 0 ? 'N' : 'S';
  c += std::abs(dx) < 0.15 * hx ? '*' : dx > 0 ? 'E' : 'W';
  return c;
}

bool cornersAgree(const std::string& a, const std::string& b) {
  if (a.size() != 2 || b.size() != 2) return false;
  for (int i = 0; i < 2; ++i)
    if (a[i] != '*' && b[i] != '*' && a[i] != b[i]) return false;
  return a != "**" && b != "**";
}

const std::array<std::pair<double, const char*>, 6> kCandidates = {{{1.0, "×1"},
                                                                     {1.0 / 25.4, "÷25.4"},
                                                                     {1.0 / 1000, "÷1000"},
                                                                     {25.4, "×25.4"},
                                                                     {1000.0, "×1000"},
                                                                     {1.0 / 10, "÷10"}}};

ScaleChoice negotiateWith(const std::vector<double>& declaredMm,
                          const std::function<std::vector<double>(double)>& detectedFor) {
  ScaleChoice best;
  bool any = false;
  std::vector<double> declared = declaredMm;
  std::sort(declared.begin(), declared.end());
  for (const auto& [factor, label] : kCandidates) {
    std::vector<double> scaled;
    for (double v : detectedFor(factor)) scaled.push_back(std::abs(v) * factor);
    std::vector<double> sorted = scaled;
    std::sort(sorted.begin(), sorted.end());
    double maxPct = 0;
    for (size_t i = 0; i < 3; ++i) {
      const double pct = i < sorted.size() && i < declared.size() && declared[i] > 0
                             ? std::abs(sorted[i] - declared[i]) / declared[i]
                             : INFINITY;
      if (!(pct <= maxPct)) maxPct = pct;
    }
    if (!any || maxPct < best.maxPct) {
      best = {factor, label, maxPct, false, scaled};
      any = true;
    }
  }
  best.passes = withinScaleTolerance(best.maxPct);
  return best;
}

// The detected body [x, y, seated height] for a candidate factor: the body's
// own bottom is the seat when the model's lowest point lies more than 0.5 mm
// (after the rescale) below it, as the Measurements tab measures it.
std::vector<double> detectedBody(const Json& detection, double factor) {
  const Json* body = member(detection, "body");
  const Json* box = body && body->is_object() ? member(*body, "box_mm") : member(detection, "model_box_mm");
  if (box == nullptr || !box->is_object()) return {};
  auto lo = vec3(member(*box, "min")), hi = vec3(member(*box, "max"));
  double height = hi[2] - lo[2];
  if (body && body->is_object()) {
    const double seat = numAt(detection, "seating_plane_z_mm").value_or(lo[2]);
    const Json* balls = member(*body, "on_balls");
    const bool onBalls = balls && balls->is_boolean() && balls->get<bool>();
    height = hi[2] - (onBalls || (lo[2] - seat) * factor <= 0.5 ? seat : lo[2]);
  }
  return {hi[0] - lo[0], hi[1] - lo[1], height};
}

std::string dims(const std::vector<double>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " × " : "") + fmt(v[i], 2);
  return s + " mm";
}

Json roundAll(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(round4(d));
  return a;
}

std::string idList(const std::vector<std::string>& v, size_t most = 6) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < most; ++i) s += (i ? ", " : "") + v[i];
  if (v.size() > most) s += ", …";
  return s;
}

// A manifest that declares some axes only (KiCad names give length × width
// and no height): the declared plan sizes against the model's plan sizes,
// both sorted, and a declared height against the seated height. The unit
// rescale is negotiated on those axes alone.
std::optional<DetectCheck> partialBodyCheck(const Json& spec, const Json& detection, double& factor) {
  const DeclaredAxes axes = declaredBodyAxes(spec);
  std::vector<double> plan;
  for (int i = 0; i < 2; ++i)
    if (axes[i]) plan.push_back(*axes[i]);
  const std::optional<double> height = axes[2];
  if (plan.empty() && !height) return std::nullopt;
  std::sort(plan.begin(), plan.end());
  ScaleChoice best;
  bool any = false;
  for (const auto& [f, label] : kCandidates) {
    const std::vector<double> body = detectedBody(detection, f);
    if (body.size() < 3) return std::nullopt;
    std::vector<double> found{std::abs(body[0]) * f, std::abs(body[1]) * f};
    std::sort(found.begin(), found.end());
    double maxPct = 0;
    std::vector<double> compared;
    if (plan.size() == 2) {
      for (int i = 0; i < 2; ++i) maxPct = std::max(maxPct, std::abs(found[i] - plan[i]) / plan[i]);
      compared = found;
    } else if (plan.size() == 1) {
      const double a = std::abs(found[0] - plan[0]) / plan[0], b = std::abs(found[1] - plan[0]) / plan[0];
      maxPct = std::min(a, b);
      compared = {a <= b ? found[0] : found[1]};
    }
    if (height) {
      const double h = std::abs(body[2]) * f;
      maxPct = std::max(maxPct, std::abs(h - *height) / *height);
      compared.push_back(h);
    }
    if (!any || maxPct < best.maxPct) {
      best = {f, label, maxPct, false, compared};
      any = true;
    }
  }
  best.passes = withinScaleTolerance(best.maxPct);
  const bool unit = std::abs(best.factor - 1.0) < 1e-9;
  if (best.passes) factor = best.factor;
  std::vector<double> declared = plan;
  if (height) declared.push_back(*height);
  std::string missing;
  if (plan.size() < 2) missing = plan.empty() ? "length and width" : "one plan side";
  if (!height) missing += std::string(missing.empty() ? "" : " and ") + "height";
  const std::vector<double> raw = detectedBody(detection, 1.0);
  std::string detail;
  if (best.passes && unit) {
    detail = "body " + dims(raw) + " within ±5 % of the declared " + dims(declared);
  } else if (best.passes) {
    detail = "body " + dims(raw) + " fits the declared " + dims(declared) + " only rescaled " + best.label +
             " (wrong length unit); the other checks use the rescaled model";
  } else {
    detail = "body " + dims(raw) + " is off the declared " + dims(declared) + " by " + fmt(best.maxPct * 100, 1) +
             " % at best (" + best.label + ")";
  }
  detail += "; " + missing + " not declared, not checked";
  Json found = {{"body_mm", roundAll(raw)}, {"rescale", best.label}, {"max_axis_pct", round4(best.maxPct * 100)}};
  return check("body_size", best.passes && unit ? "pass" : "fail", *member(spec, "body_dims_mm"), found, detail);
}

// ── Per-source checks ────────────────────────────────────
void sourceChecks(std::vector<DetectCheck>& out, const FootprintSource& src, const Json& detection, double factor,
                  size_t contactCount) {
  const std::string tag = ":" + src.name;
  if (!src.error.empty()) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint unreadable: " + src.error));
    return;
  }
  if (const Json* stub = member(src.doc, "_stub"); stub && stub->is_boolean() && stub->get<bool>()) {
    out.push_back(check("footprint" + tag, "skip", nullptr, nullptr, "placeholder without pads"));
    return;
  }
  if (auto problem = stringMember(src.doc, "_parse_error")) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint unreadable: " + *problem));
    return;
  }
  Lands lands = landsOf(src.doc);
  if (lands.pads.empty()) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint has no copper pads"));
    return;
  }

  auto contacts = contactBoxes(detection, factor);
  const bool markerNumbered = stringMember(detection, "pin1_source").value_or("none") == "marker";
  // The other contact flanking the marked corner: a marker on a corner cannot
  // tell which of its two sides a footprint starts on.
  std::optional<int> besideCorner;
  if (auto alt = numAt(detection, "pin1_alternative")) besideCorner = static_cast<int>(*alt);
  // Pin 1 under pad 1 and every numbered pad over the contact of its number;
  // without a marker on the model, pin 1 is whatever lies under pad 1.
  // A DirectFET numbers its can's drain lands "1": pad 1 is then the exposed
  // pad, and no lead is pin 1.
  const bool padOneIsExposed = lands.exposed && isPinOne(lands.exposed->number);
  auto good = [&](const PadMatch& m) {
    if (padOneIsExposed && !m.hasPad1) return m.fits();
    return m.fits() && m.hasPad1 && m.pad1Contact &&
           (!markerNumbered || *m.pad1Contact == 1 || (besideCorner && *m.pad1Contact == *besideCorner));
  };
  Placement place;
  PadMatch match = matchPads(lands, contacts, place);
  if (!good(match) && !contacts.empty()) {
    // A footprint drawn turned (Eagle often lays a SOIC's rows across) fits
    // after a quarter turn: worth a warning, not a failure.
    Rect all{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const ContactBox& c : contacts) {
      all.minX = std::min(all.minX, c.r.minX);
      all.maxX = std::max(all.maxX, c.r.maxX);
      all.minY = std::min(all.minY, c.r.minY);
      all.maxY = std::max(all.maxY, c.r.maxY);
    }
    // Where the pads already lie over the contacts unturned, only pad 1 is
    // off: a turn is then believed only when it makes the numbers run round
    // the contacts, as a footprint drawn turned does, and a misplaced pad 1
    // does not.
    const bool fitsUnturned = match.fits();
    for (int q = 1; q < 4; ++q) {
      Placement turned{q, lands.cx, -lands.cy, all.cx(), all.cy()};
      PadMatch m = matchPads(lands, contacts, turned);
      if (good(m) && (!fitsUnturned || !m.numbering.empty())) {
        place = turned;
        match = m;
        break;
      }
    }
  }
  // A number on several pads (a SON's split pads) counts once, or once a pad;
  // leads a pad joins count with it.
  const bool countOk = lands.numbers == contactCount || lands.pads.size() == contactCount ||
                       (match.joined > 0 && match.fits() && lands.numbers + match.joined == contactCount);
  out.push_back(check("pin_count" + tag, countOk ? "pass" : "fail", lands.numbers, contactCount,
                      std::to_string(contactCount) + " contacts on the model, " + std::to_string(lands.numbers) +
                          " pads on the " + src.name + " footprint" + (lands.exposed ? " (exposed pad apart)" : "") +
                          (match.joined && match.fits() ? "; " + std::to_string(match.joined) + " more leads joined by a pad" : "")));

  const bool ok = good(match);
  std::string detail = std::to_string(match.matched) + "/" + std::to_string(lands.pads.size()) + " pads over contacts";
  if (!match.padsWithout.empty()) detail += "; pads without a contact: " + idList(match.padsWithout);
  if (!match.contactsWithout.empty()) {
    std::vector<std::string> ids;
    for (int id : match.contactsWithout) ids.push_back(std::to_string(id));
    detail += "; contacts without a pad: " + idList(ids);
  }
  if (!match.hasPad1 && padOneIsExposed) detail += "; pad 1 is the exposed pad";
  else if (!match.hasPad1) detail += "; the footprint has no pad 1";
  else if (!match.pad1Contact) detail += "; pad 1 lies over no contact";
  else if (!markerNumbered) detail += "; pin 1 taken from pad 1 (the model has no pin-1 marker)";
  else if (*match.pad1Contact == 1) detail += "; pad 1 under pin 1";
  else if (besideCorner && *match.pad1Contact == *besideCorner)
    detail += "; pad 1 under pin " + std::to_string(*besideCorner) +
              ", the other pin beside the marked corner (the footprint starts on the other side)";
  else detail += "; pad 1 lies under pin " + std::to_string(*match.pad1Contact) + ", not pin 1";
  if (ok && place.quarters > 0)
    detail += "; only with the footprint turned " + turnText(place.quarters) +
              " (its zero orientation differs from the model's)";
  // Counter-clockwise from pin 1 is the usual way; the other is worth a word.
  if (match.numbering == "clockwise") detail += "; numbered clockwise";
  Json found = {{"matched", match.matched},
                {"pads_without_contact", match.padsWithout},
                {"contacts_without_pad", match.contactsWithout},
                {"pad1_contact", match.pad1Contact ? Json(*match.pad1Contact) : Json(nullptr)},
                {"numbering", match.numbering.empty() ? Json(nullptr) : Json(match.numbering)},
                {"turned_deg", 90 * place.quarters}};
  // The pads as laid under the model, in the detection's own millimetres (the
  // unit rescale undone), each with the contact it lies over: the report draws them.
  Json padsMm = Json::array();
  for (const PadBox& p : lands.pads) {
    const Rect r = place.rect(p);
    const ContactBox* best = contactUnder(r, contacts);
    padsMm.push_back({{"number", p.number},
                      {"min", {round4(r.minX / factor), round4(r.minY / factor)}},
                      {"max", {round4(r.maxX / factor), round4(r.maxY / factor)}},
                      {"contact", best ? Json(best->id) : Json(nullptr)}});
  }
  found["pads_mm"] = std::move(padsMm);
  out.push_back(check("pins_over_pads" + tag, !ok ? "fail" : place.quarters ? "warn" : "pass",
                      Json{{"pads", lands.pads.size()}, {"pad1_contact", 1}}, found, detail));

  // The model's pin-1 marker corner against the footprint's silkscreen pin-1
  // marker (or pad 1 itself when the silkscreen has none), laid as above.
  const Json* marker = member(detection, "pin1_marker");
  auto modelCorner = marker && marker->is_object() ? stringMember(*marker, "corner") : std::nullopt;
  // Judged as the footprint's side is, with a middle band: a diode's cathode
  // band spans the body's width and marks an end, not a corner.
  if (modelCorner && member(*marker, "centre_mm")) {
    const Json* body = member(detection, "body");
    const Json* box = body && body->is_object() ? member(*body, "box_mm") : nullptr;
    if (box && box->is_object()) {
      auto lo = vec3(member(*box, "min")), hi = vec3(member(*box, "max")), m = vec3(member(*marker, "centre_mm"));
      const std::string banded = hi[0] > lo[0] && hi[1] > lo[1]
                                     ? cornerOf(m[0] - (lo[0] + hi[0]) / 2, m[1] - (lo[1] + hi[1]) / 2,
                                                (hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2)
                                     : "**";
      // Near the centre on both axes it names nothing; the detection's corner stays.
      if (banded != "**") modelCorner = banded;
    }
  }
  auto centre = place.point(lands.cx, lands.cy);
  const bool turned = place.quarters % 2 == 1;
  auto cornerAt = [&](const std::array<double, 2>& p) {
    auto pt = place.point(p[0], p[1]);
    return cornerOf(pt[0] - centre[0], pt[1] - centre[1], turned ? lands.hy : lands.hx, turned ? lands.hx : lands.hy);
  };
  std::optional<std::array<double, 2>> silkPoint, padPoint;
  if (const Json* silk = member(src.doc, "pin1_silk"); silk && silk->is_object()) {
    const Json* foundSilk = member(*silk, "found");
    if (foundSilk && foundSilk->is_boolean() && foundSilk->get<bool>()) {
      auto c = vec3(member(*silk, "center"));
      silkPoint = std::array<double, 2>{c[0], c[1]};
    }
  }
  for (const PadBox& p : lands.pads) {
    if (!isPinOne(p.number)) continue;
    padPoint = std::array<double, 2>{p.cx(), p.cy()};
    break;
  }
  // The silkscreen mark is read from the outline's shape and can be wrong (an
  // outline cut back beside pad 1 leaves its lone bar at the far corner); pad 1
  // cannot, so a mark that lies nearer another pad than pad 1 is not believed.
  auto nearerThanPadOne = [&](const std::array<double, 2>& mark) {
    auto d = [&](const PadBox& p) { return std::hypot(p.cx() - mark[0], p.cy() - mark[1]); };
    double one = INFINITY, other = INFINITY;
    for (const PadBox& p : lands.pads) {
      double& nearest = isPinOne(p.number) ? one : other;
      nearest = std::min(nearest, d(p));
    }
    return other + 0.05 < one;
  };
  std::optional<std::array<double, 2>> fpPoint = silkPoint;
  std::string fpFrom = "silkscreen pin-1 marker";
  if (silkPoint && padPoint && nearerThanPadOne(*silkPoint)) {
    fpPoint = padPoint;
    fpFrom = "pad 1 (its silkscreen mark, " + cornerAt(*silkPoint) + ", lies by another pad)";
  } else if (!silkPoint && padPoint) {
    fpPoint = padPoint;
    fpFrom = "pad 1 (no silkscreen pin-1 marker)";
  }
  if (!modelCorner) {
    out.push_back(check("pin1" + tag, "skip", nullptr, nullptr, "the model has no pin-1 marker"));
  } else if (!fpPoint) {
    out.push_back(check("pin1" + tag, "warn", nullptr, *modelCorner,
                        "the footprint marks no pin 1 (no silkscreen marker, no pad 1)"));
  } else {
    const std::string fpCorner = cornerAt(*fpPoint);
    const bool agree = cornersAgree(fpCorner, *modelCorner);
    std::string how = place.quarters ? " (footprint turned " + turnText(place.quarters) + ")" : "";
    out.push_back(check("pin1" + tag, !agree ? "fail" : place.quarters ? "warn" : "pass", fpCorner, *modelCorner,
                        "model marker " + *modelCorner + ", footprint " + fpFrom + " " + fpCorner + how +
                            (agree ? "" : ": pin 1 is marked in different corners")));
  }
}

}  // namespace

Json toJson(const DetectCheck& c) {
  return Json{{"id", c.id}, {"status", c.status}, {"expected", c.expected}, {"found", c.found}, {"detail", c.detail}};
}

ScaleChoice negotiateScale(const std::vector<double>& declaredMm, const std::vector<double>& detectedMm) {
  return negotiateWith(declaredMm, [&detectedMm](double) { return detectedMm; });
}

DeclaredAxes declaredBodyAxes(const Json& spec) {
  DeclaredAxes out;
  const Json* d = member(spec, "body_dims_mm");
  if (d == nullptr || !d->is_array() || d->size() < 2 || d->size() > 3) return out;
  for (size_t i = 0; i < d->size(); ++i)
    if (auto n = num(&(*d)[i]); n && *n > 0) out[i] = *n;
  return out;
}

std::optional<std::vector<double>> declaredBodyDims(const Json& spec) {
  if (const Json* d = member(spec, "body_dims_mm"); d && d->is_array() && d->size() == 3) {
    std::vector<double> out;
    for (const Json& v : *d) {
      auto n = num(&v);
      if (!n) return std::nullopt;
      out.push_back(*n);
    }
    return out;
  }
  auto text = stringMember(spec, "package");
  if (!text || text->empty()) text = stringMember(spec, "description");
  if (!text) return std::nullopt;
  static const std::regex re("(\\d+(?:\\.\\d+)?)\\s*(?:×|x|X)\\s*(\\d+(?:\\.\\d+)?)\\s*(?:×|x|X)\\s*(\\d+(?:\\.\\d+)?)\\s*mm",
                             std::regex::icase);
  std::smatch m;
  if (!std::regex_search(*text, m, re)) return std::nullopt;
  return std::vector<double>{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

std::vector<DetectCheck> runDetectChecks(const Json& spec, const Json& detection,
                                         const std::vector<FootprintSource>& sources) {
  std::vector<DetectCheck> out;
  if (!detection.is_object()) {
    out.push_back(check("detection", "fail", nullptr, nullptr,
                        "the conversion service's step metadata carries no detection"));
    return out;
  }
  const size_t contacts = static_cast<size_t>(numAt(detection, "contact_count").value_or(0));

  if (auto pins = numAt(spec, "pin_count")) {
    const bool ok = static_cast<double>(contacts) == *pins;
    out.push_back(check("pin_count", ok ? "pass" : "fail", static_cast<int64_t>(*pins), contacts,
                        std::to_string(contacts) + " contacts on the model, the manifest says " + fmt(*pins, 0)));
  } else {
    out.push_back(check("pin_count", "skip", nullptr, contacts, "the manifest has no pin_count"));
  }

  // The unit rescale chosen here applies to every later length.
  double factor = 1.0;
  if (auto declared = declaredBodyDims(spec)) {
    ScaleChoice s = negotiateWith(*declared, [&detection](double f) { return detectedBody(detection, f); });
    const std::vector<double> raw = detectedBody(detection, 1.0);
    const bool unit = std::abs(s.factor - 1.0) < 1e-9;
    if (s.passes) factor = s.factor;
    std::string detail;
    if (s.passes && unit) {
      detail = "body " + dims(raw) + " within ±5 % of the declared " + dims(*declared);
    } else if (s.passes) {
      detail = "body " + dims(raw) + " fits the declared " + dims(*declared) + " only rescaled " + s.label +
               " (wrong length unit); the other checks use the rescaled model";
    } else {
      detail = "body " + dims(raw) + " is off the declared " + dims(*declared) + " by " + fmt(s.maxPct * 100, 1) +
               " % at best (" + s.label + ")";
    }
    Json found = {{"body_mm", roundAll(raw)}, {"rescale", s.label}, {"max_axis_pct", round4(s.maxPct * 100)}};
    out.push_back(check("body_size", s.passes && unit ? "pass" : "fail", roundAll(*declared), found, detail));
  } else if (auto partial = partialBodyCheck(spec, detection, factor)) {
    out.push_back(std::move(*partial));
  } else {
    out.push_back(check("body_size", "skip", nullptr, roundAll(detectedBody(detection, 1.0)),
                        "the manifest declares no body_dims_mm"));
  }

  const std::string up = stringMember(detection, "up_axis").value_or("?");
  out.push_back(check("up_axis", up == "+Z" ? "pass" : "fail", "+Z", up,
                      up == "+Z" ? "the model stands Z up"
                                 : "the model's up axis is " + up +
                                       " (its thinnest body axis); the other checks ran on it turned Z up"));

  if (auto expected = numAt(spec, "expected_pitch_mm")) {
    auto pitch = numAt(detection, "pitch_mm");
    if (!pitch) {
      out.push_back(check("pitch", "fail", *expected, nullptr, "fewer than two contacts: no pitch to measure"));
    } else {
      const double found = *pitch * factor;
      const bool ok = std::abs(found - *expected) <= 0.05;
      out.push_back(check("pitch", ok ? "pass" : "fail", *expected, round4(found),
                          "contact pitch " + fmt(found) + " mm, expected " + fmt(*expected) + " mm (±0.05)"));
    }
  } else {
    out.push_back(check("pitch", "skip", nullptr, nullptr, "the manifest has no expected_pitch_mm"));
  }

  const Json* ep = member(detection, "exposed_pad");
  const bool hasEp = ep != nullptr && ep->is_object();
  if (const Json* want = member(spec, "has_ep"); want && want->is_boolean()) {
    const bool ok = want->get<bool>() == hasEp;
    out.push_back(check("exposed_pad", ok ? "pass" : "fail", want->get<bool>(), hasEp,
                        std::string(hasEp ? "the model has an exposed pad" : "the model has no exposed pad") +
                            ", the manifest says " + (want->get<bool>() ? "it has one" : "it has none")));
  } else {
    out.push_back(check("exposed_pad", "skip", nullptr, hasEp, "the manifest has no has_ep"));
  }

  for (const FootprintSource& src : sources)
    sourceChecks(out, {src.name, footprintInModelFrame(src.doc), src.error}, detection, factor, contacts);
  return out;
}

std::string overallStatus(const std::vector<DetectCheck>& checks) {
  bool warn = false;
  for (const DetectCheck& c : checks) {
    if (c.status == "fail") return "fail";
    warn = warn || c.status == "warn";
  }
  return warn ? "warn" : "pass";
}

}  // namespace pf::cli
