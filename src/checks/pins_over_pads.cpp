#include "checks/pins_over_pads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "checks/check_text.h"
#include "checks/pad_geometry.h"

namespace pf::checks {

namespace {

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
std::vector<ContactBox> contactBoxes(const Detection& detection, double factor) {
  std::vector<ContactBox> out;
  for (const DetectedContact& c : detection.contacts) {
    const Vec3 &lo = c.box.min, &hi = c.box.max;
    out.push_back({c.id, {lo[0] * factor, hi[0] * factor, lo[1] * factor, hi[1] * factor}, std::nullopt});
    if (c.foot) out.back().foot = std::array<double, 2>{(*c.foot)[0] * factor, (*c.foot)[1] * factor};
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

}  // namespace

// ── Corners ──────────────────────────────────────────────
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

// ── Per-source checks ────────────────────────────────────
void sourceChecks(std::vector<Check>& out, const FootprintSource& src, const Detection& detection, double factor,
                  const std::optional<std::string>& pin1Corner) {
  const size_t contactCount = detection.contact_count;
  const std::string tag = ":" + src.name;
  if (!src.error.empty()) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint unreadable: " + src.error));
    return;
  }
  if (src.doc.stub) {
    out.push_back(check("footprint" + tag, "skip", nullptr, nullptr, "placeholder without pads"));
    return;
  }
  if (const auto& problem = src.doc.parse_error) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint unreadable: " + *problem));
    return;
  }
  Lands lands = landsOf(src.doc);
  if (lands.pads.empty()) {
    out.push_back(check("footprint" + tag, "fail", nullptr, nullptr, "footprint has no copper pads"));
    return;
  }

  auto contacts = contactBoxes(detection, factor);
  const bool markerNumbered = detection.pin1_source == "marker";
  // The other contact flanking the marked corner: a marker on a corner cannot
  // tell which of its two sides a footprint starts on.
  std::optional<int> besideCorner;
  if (auto alt = detection.pin1_alternative) besideCorner = static_cast<int>(*alt);
  // Pin 1 under pad 1 and every numbered pad over the contact of its number;
  // without a marker on the model, pin 1 is whatever lies under pad 1.
  // A DirectFET numbers its can's drain lands "1": pad 1 is then the exposed
  // pad, and no lead is pin 1.
  const bool padOneIsExposed = lands.exposed && isPinOne(lands.exposed->number);
  auto pad1UnderPin1 = [&](const PadMatch& m) {
    return m.hasPad1 && m.pad1Contact &&
           (!markerNumbered || *m.pad1Contact == 1 || (besideCorner && *m.pad1Contact == *besideCorner));
  };
  auto good = [&](const PadMatch& m) {
    if (padOneIsExposed && !m.hasPad1) return m.fits();
    return m.fits() && pad1UnderPin1(m);
  };
  Placement place;
  PadMatch match = matchPads(lands, contacts, place);
  const PadMatch asDrawn = match;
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
  auto matchJson = [&](const PadMatch& m) {
    return Json{{"matched", m.matched},
                {"pads_without_contact", m.padsWithout},
                {"contacts_without_pad", m.contactsWithout},
                {"pad1_contact", m.pad1Contact ? Json(*m.pad1Contact) : Json(nullptr)},
                {"pad1_under_pin1", pad1UnderPin1(m)}};
  };
  Json found = matchJson(match);
  found["numbering"] = match.numbering.empty() ? Json(nullptr) : Json(match.numbering);
  found["turned_deg"] = 90 * place.quarters;
  // The page draws each footprint as its file lays it; where only a turn
  // fits, it shows this match beside the turned one.
  if (place.quarters > 0) found["as_drawn"] = matchJson(asDrawn);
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
  const std::optional<Pin1Marker>& marker = detection.pin1_marker;
  std::optional<std::string> modelCorner = marker ? marker->corner : std::nullopt;
  // Judged as the footprint's side is, with a middle band: a diode's cathode
  // band spans the body's width and marks an end, not a corner.
  if (modelCorner && marker->centre && detection.has_body && detection.body_box) {
    const Vec3 &lo = detection.body_box->min, &hi = detection.body_box->max, &m = *marker->centre;
    const std::string banded = hi[0] > lo[0] && hi[1] > lo[1]
                                   ? cornerOf(m[0] - (lo[0] + hi[0]) / 2, m[1] - (lo[1] + hi[1]) / 2,
                                              (hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2)
                                   : "**";
    // Near the centre on both axes it names nothing; the detection's corner stays.
    if (banded != "**") modelCorner = banded;
  }
  // The corner the user put pin 1 in stands for the model's marker.
  if (pin1Corner) modelCorner = pin1Corner;
  auto centre = place.point(lands.cx, lands.cy);
  const bool turned = place.quarters % 2 == 1;
  auto cornerAt = [&](const std::array<double, 2>& p) {
    auto pt = place.point(p[0], p[1]);
    return cornerOf(pt[0] - centre[0], pt[1] - centre[1], turned ? lands.hy : lands.hx, turned ? lands.hx : lands.hy);
  };
  std::optional<std::array<double, 2>> silkPoint, padPoint;
  if (const auto& silk = src.doc.pin1_silk) {
    // A coordinate that is missing or not finite counts 0.
    auto at = [&silk](int i) {
      const double v = silk->marker.center ? (*silk->marker.center)[i] : 0;
      return std::isfinite(v) ? v : 0;
    };
    silkPoint = std::array<double, 2>{at(0), at(1)};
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


}  // namespace pf::checks
