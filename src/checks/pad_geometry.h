// Pad geometry of a footprint document: which pads are copper lands, the box
// each covers, and the exposed pad. Millimetres on footprint axes (x right,
// y down), after the document was brought into its model's frame.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "footprint/footprint_model.h"

namespace pf::checks {

struct PadBox {
  std::string number;
  double minX, maxX, minY, maxY;
  double area() const { return (maxX - minX) * (maxY - minY); }
  double cx() const { return (minX + maxX) / 2; }
  double cy() const { return (minY + maxY) / 2; }
};

// A plated hole of 3 mm or more holds a screw (a TO-3's case, a heatsink tab),
// not a lead, so no contact is looked for over it.
bool isScrewHole(const FootprintPad& pad);

// Pads that carry copper; KiCad's paste-only apertures of an exposed pad are
// not lands.
bool isCopper(const FootprintPad& pad);

// The box a pad covers, its rotation (and a custom pad's primitives) taken
// into account; nullopt without a finite centre.
std::optional<PadBox> padBox(const FootprintPad& pad);

struct Lands {
  std::vector<PadBox> pads;       // copper pads with a number, exposed pad apart
  std::optional<PadBox> exposed;  // the exposed pad, when the footprint has one
  double cx = 0, cy = 0, hx = 1, hy = 1;  // centre and half-extent of all copper pads
  size_t numbers = 0;             // distinct pad numbers, exposed pad apart
};

// As on the model: a pad that covers the footprint's centre and is more than
// twice the median pad area is the exposed pad (all pads of its number).
Lands landsOf(const FootprintDocument& doc);

// Pad "1", or "A1" on a grid array.
bool isPinOne(const std::string& number);

}  // namespace pf::checks
