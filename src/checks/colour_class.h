// The class a model face takes from its colour: "contact" (gold), "pin"
// (grey metal, tin), "marker" (red), "body" (dark) or "other". The B-rep
// detection groups faces by it and the page's outline names parts by it, so
// the rule lives here once. Colours are linear RGB in 0..1.
#pragma once
#include <array>
#include <optional>
#include <string>

namespace pf::checks {

// A face without a colour is "other": the GLB's materials are named mat_N,
// so nothing else would name it.
std::string colourClass(const std::optional<std::array<double, 3>>& rgb);

}  // namespace pf::checks
