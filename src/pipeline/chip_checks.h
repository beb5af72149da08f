// A chip's checks as `detect` and the server's /api/checks both run them: the
// chip's own footprint documents, then the stock KiCad footprint its manifest
// names, fetched from the footprint library service as the page's stock
// overlay loads it. One function, so the two can never disagree.
#pragma once
#include <optional>
#include <vector>

#include "checks/checks.h"
#include "common/json.h"

namespace pf {

std::optional<checks::FootprintSource> stockSource(const Json& spec);

// `sources` in the validator's order (kicad, fusion, altium, datasheet);
// the stock footprint is added to them, last. A missing stock footprint warns:
// the stock library is the service's, not the chip's.
std::vector<checks::Check> chipChecks(const Json& spec, const Json& detection, std::vector<checks::FootprintSource>& sources,
                                      const checks::UserChoices& choices = {});

}  // namespace pf
