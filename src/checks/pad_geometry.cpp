#include "checks/pad_geometry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

namespace pf::checks {

namespace {

// A value that is not finite stands for none, as the JSON writes it.
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

}  // namespace

bool isScrewHole(const FootprintPad& pad) {
  if (!pad.drill) return false;
  std::optional<double> d;
  if (!pad.drill->oval) {
    d = finite(pad.drill->diameter);
  } else {
    auto w = finite(pad.drill->width), h = finite(pad.drill->height);
    if (w && h) d = std::min(*w, *h);
  }
  return d && *d >= 3.0;
}

bool isCopper(const FootprintPad& pad) {
  if (pad.layers.empty()) return true;
  static const std::regex cu("(^|\\.)Cu$", std::regex::icase);
  for (const std::string& l : pad.layers)
    if (std::regex_search(l, cu)) return true;
  return false;
}

std::optional<PadBox> padBox(const FootprintPad& pad) {
  if (!pad.at) return std::nullopt;
  auto x = finite((*pad.at)[0]), y = finite((*pad.at)[1]);
  if (!x || !y) return std::nullopt;
  const double rot = finite((*pad.at)[2]).value_or(0);
  double w = 0, h = 0;
  if (pad.size) {
    w = finite((*pad.size)[0]).value_or(0);
    h = finite((*pad.size)[1]).value_or(0);
  }
  const double a = rot * M_PI / 180;
  const std::string& number = pad.number;
  // A custom pad: the box of its primitives, turned with the pad. Footprint
  // rotations run counter-clockwise on screen, which is clockwise in y-down.
  if (pad.extent) {
    auto x0 = finite((*pad.extent)[0]), y0 = finite((*pad.extent)[1]), x1 = finite((*pad.extent)[2]),
         y1 = finite((*pad.extent)[3]);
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

Lands landsOf(const FootprintDocument& doc) {
  Lands out;
  std::vector<PadBox> all;
  for (const FootprintPad& p : doc.pads)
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
        // A named copy: clang before 16 cannot capture a structured binding.
        const std::string& num = number;
        bool single = std::count_if(all.begin(), all.end(), [&](const PadBox& b) { return b.number == num; }) == 1;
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

bool isPinOne(const std::string& number) { return number == "1" || number == "A1"; }

}  // namespace pf::checks
