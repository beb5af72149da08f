/*
 * Answers two lookups: one reports the paths tied to the chip and the model on screen, the other
 * parses a raw query string into a StockQuery, rejects it when it names nothing to look up, and
 * passes it to the stock footprint fetch.
 */
#include "server/library_routes.h"

#include "footprint/chip_library.h"
#include "footprint/kicad_stock.h"
#include "pipeline/service_base.h"

namespace pf::server {

Response pathsRoute(const ChipState& chip, const Guarded<Model>& model) {
  // One lock after another, never two at once. The STEP is the one on screen.
  const Chip c = chip.record.get();
  auto step = model.get().step_path;
  return jsonResponse(200, chipPaths(c.dir, c.dir ? c.mpn : "", step));
}

namespace {

StockQuery parseStockQuery(const std::string& query) {
  StockQuery q;
  for (const auto& pair : queryPairs(query)) {
    const std::string& key = pair.first;
    const std::string& value = pair.second;
    // An empty value counts as absent, so "footprint_name=" alone ends in the 400 below. When a
    // key repeats, the last one wins, even if it is empty.
    auto nonEmpty = [&value]() { return value.empty() ? std::nullopt : std::optional<std::string>(value); };
    if (key == "footprint_name") {
      q.footprint_name = nonEmpty();
    } else if (key == "kicad_3d_name") {
      q.kicad_3d_name = nonEmpty();
    } else if (key == "candidates") {
      // Here the key's presence is enough to create the list, and repeated keys append to it.
      if (!q.candidates) q.candidates.emplace();
      for (std::string& c : barList(value)) q.candidates->push_back(std::move(c));
    }
  }
  return q;
}

}  // namespace

Response kicadStockRoute(const Request& request) {
  StockQuery query = parseStockQuery(request.query());
  if (!query.footprint_name && !query.candidates)
    return jsonResponse(400, errorJson("footprint_name or candidates required"));
  return jsonResponse(200, toJson(fetchStockFootprint(query, [] { return footlibServiceBase(); })));
}

}  // namespace pf::server
