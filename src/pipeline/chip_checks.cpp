/*
 * Adds the footprint fetched under the spec's stock name to the caller's sources, then hands spec,
 * detection, sources and choices to the check runner and adjusts the result, so the caller's
 * vector may come back one entry longer.
 */
#include "pipeline/chip_checks.h"

#include "footprint/kicad_stock.h"
#include "pipeline/service_base.h"

namespace pf {

std::optional<checks::FootprintSource> stockSource(const Json& spec) {
  auto name = stringMember(spec, "footprint_name");
  if (!name || name->empty()) name = stringMember(spec, "stock_footprint_id");
  if (!name || name->empty()) return std::nullopt;
  StockQuery query;
  query.footprint_name = *name;
  StockFootprint stock = fetchStockFootprint(query, [] { return footlibServiceBase(); });
  // A failed fetch still yields a source, with an error text in place of a document; nullopt means
  // only that the spec names no stock footprint.
  checks::FootprintSource src{"stock", {}, ""};
  if (stock.parsed) {
    src.doc = std::move(*stock.parsed);
  } else {
    const Json* e = member(stock.reply, "error_kicad_mod");
    src.error = (e ? stringMember(*e, "error") : std::nullopt).value_or("no footprint in the reply");
  }
  return src;
}

std::vector<checks::Check> chipChecks(const Json& spec, const Json& detection, std::vector<checks::FootprintSource>& sources,
                                      const checks::UserChoices& choices) {
  if (auto stock = stockSource(spec)) sources.push_back(std::move(*stock));
  std::vector<checks::Check> out = checks::runChecks(spec, checks::parseDetection(detection), sources, choices);
  for (checks::Check& c : out)
    if (c.id == "footprint:stock" && c.status == "fail") c.status = "warn";
  return out;
}

}  // namespace pf
