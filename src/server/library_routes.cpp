#include "server/library_routes.h"

#include "footprint/chip_library.h"
#include "footprint/kicad_stock.h"
#include "pipeline/service_base.h"

namespace pf::server {

Response pathsRoute(ServerState& state) {
  // One lock after another, never two at once.
  auto dir = state.library_dir.get();
  auto step = state.source_step_path.get();
  std::string mpn = dir ? chipStem(state.source.get()) : "";
  return jsonResponse(200, chipPaths(dir, mpn, step));
}

namespace {

// Pairs split at "&", each at its first "="; keys compared undecoded.
StockQuery parseStockQuery(const std::string& query) {
  StockQuery q;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + start, end - start);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string value = eq == std::string_view::npos ? "" : decodeQueryValue(pair.substr(eq + 1));
    auto nonEmpty = [&value]() { return value.empty() ? std::nullopt : std::optional<std::string>(value); };
    if (key == "footprint_name") {
      q.footprint_name = nonEmpty();
    } else if (key == "kicad_3d_name") {
      q.kicad_3d_name = nonEmpty();
    } else if (key == "candidates") {
      if (!q.candidates) q.candidates.emplace();
      size_t from = 0;
      for (;;) {
        size_t bar = value.find('|', from);
        q.candidates->push_back(value.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
    }
    start = end + 1;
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
