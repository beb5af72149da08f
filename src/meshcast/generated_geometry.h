// Shared pieces of the generators: named, coloured products gathered into one
// assembly and written as STEP, plus small solid builders.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <Quantity_Color.hxx>
#include <TopoDS_Shape.hxx>

#include "common/json.h"
#include "common/result.h"

namespace pf::meshcast {

struct GeneratedProduct {
  std::string name;  // becomes the GLB node name through /convert
  TopoDS_Shape shape;
  Quantity_Color color;
};

// One assembly named `assemblyName` holding the products in order (the page
// pairs product groups with its annotations by position).
Status writeGeneratedStep(const std::string& assemblyName, const std::vector<GeneratedProduct>& products,
                          const std::string& path);

// A prism of height `height` from z = 0 over a w × h rectangle centred on the
// origin whose corners are rounded with radius r (clamped to half the short side).
TopoDS_Shape roundedRectPrism(double w, double h, double r, double height);

// A prism of `depth` along +Y over a closed polygon given in the XZ plane at y = y0.
TopoDS_Shape xzProfilePrism(const std::vector<std::pair<double, double>>& xz, double y0, double depth);

// Positive finite number member, or nullopt.
std::optional<double> positiveMember(const Json& object, const char* key);
// The first positive member among several spellings.
std::optional<double> positiveMember(const Json& object, std::initializer_list<const char*> keys);
bool truthyMember(const Json& object, std::initializer_list<const char*> keys);
// A pad or lead number as text ("1", "A3"); empty when missing.
std::string numberText(const Json& v);

}  // namespace pf::meshcast
