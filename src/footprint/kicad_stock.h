// Stock footprints from the footprint library service: a KiCad library tree
// served as /footprints/<lib>.pretty/<fp>.kicad_mod (or /footprints/<lib>/
// <fp>.kicad_mod), with 3D models under /models/<lib>.3dshapes/<fp>.step.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "footprint/footprint_model.h"

namespace pf {

struct StockQuery {
  std::optional<std::string> footprint_name;  // "<library>/<footprint>"
  std::optional<std::vector<std::string>> candidates;
  std::optional<std::string> kicad_3d_name;  // "<library>.3dshapes/<model>" without ".step"
};

// A name that could leave the library tree once put into a URL: "..", an
// absolute path, a backslash, or a percent escape that would decode to one.
bool isUnsafeLibraryName(std::string_view name);

// The URLs tried for the query's names, in order (two forms per name).
std::vector<std::string> stockFootprintUrls(const StockQuery& query, const std::string& base);

// What the service gave for a query: the footprint it parsed, when one did,
// and the rest of the reply (names, URLs, the text, `error_kicad_mod`).
struct StockFootprint {
  std::optional<FootprintDocument> parsed;
  Json reply = Json::object();
};

// The reply with the footprint's JSON as its `parsed` member.
Json toJson(const StockFootprint& stock);

// Fetches the first name the service answers with 200 and parses it. Every
// service failure is reported inside the reply (`error_kicad_mod`). `base`
// is only asked for when a URL has to be built, so a query that forms none
// never starts the bundled service.
StockFootprint fetchStockFootprint(const StockQuery& query, const std::function<std::string()>& base);

}  // namespace pf
