// One footprint source against the model's contacts: the footprint read at
// all, its pad count, every pad over the contact of its number (turned by
// quarter turns where the footprint was drawn turned), and pin 1 marked in
// the same corner on both. Lengths after the unit rescale, model axes.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "checks/detection.h"

namespace pf::checks {

// Appends footprint:<name>, or pin_count:<name>, pins_over_pads:<name> and
// pin1:<name>. `src.doc` is already in its model's frame; `factor` is the
// unit rescale; `pin1Corner`, when given, stands for the model's marker.
void sourceChecks(std::vector<Check>& out, const FootprintSource& src, const Detection& detection, double factor,
                  const std::optional<std::string>& pin1Corner);

// "N"/"S" then "E"/"W" seen from the top, north being the back of the board;
// "*" where the point sits on the middle line (within 15 % of the half-size).
std::string cornerOf(double dx, double dy, double hx, double hy);

// Two corners agree unless they name different sides on an axis both name.
bool cornersAgree(const std::string& a, const std::string& b);

}  // namespace pf::checks
