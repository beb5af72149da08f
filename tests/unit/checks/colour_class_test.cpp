// The colour classes on the colours chip models use: KiCad's gold, tin and
// grey metal, a red marker, a black body, and what falls outside them.
#include "checks/colour_class.h"

#include <gtest/gtest.h>

namespace {

TEST(ColourClass, Table) {
  const struct {
    std::optional<std::array<double, 3>> rgb;
    const char* want;
  } cases[] = {
      {std::array<double, 3>{0.86, 0.73, 0.22}, "contact"},  // gold
      {std::array<double, 3>{0.82, 0.82, 0.82}, "pin"},      // grey metal
      {std::array<double, 3>{0.85, 0.80, 0.66}, "pin"},      // tin, yellow cast
      {std::array<double, 3>{0.80, 0.10, 0.10}, "marker"},
      {std::array<double, 3>{0.10, 0.10, 0.10}, "body"},
      {std::array<double, 3>{0.10, 0.30, 0.80}, "other"},
      {std::array<double, 3>{0.40, 0.40, 0.40}, "other"},  // mid grey: neither dark nor metal
      {std::nullopt, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::checks::colourClass(c.rgb), c.want) << (c.rgb ? (*c.rgb)[0] : -1);
}

}  // namespace
