#include "checks/colour_class.h"

#include <cmath>

namespace pf::checks {

std::string colourClass(const std::optional<std::array<double, 3>>& rgb) {
  if (!rgb) return "other";
  const double r = (*rgb)[0], g = (*rgb)[1], b = (*rgb)[2];
  const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  if (r > 0.55 && g > 0.35 && b < 0.45 && r > b + 0.15) return "contact";
  // Grey metal, and tin: a light grey with a yellow cast (KiCad's MELF terminals).
  if (std::abs(r - g) < 0.12 && g - b < 0.2 && b - g < 0.12 && lum > 0.5) return "pin";
  if (r > 0.55 && g < 0.3 && b < 0.3) return "marker";
  if (lum < 0.22) return "body";
  return "other";
}

}  // namespace pf::checks
