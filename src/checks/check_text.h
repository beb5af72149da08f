// How the checks write their records, numbers and lists; shared so that
// every check words a length the same way.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "common/json.h"

namespace pf::checks {

inline Check check(std::string id, std::string status, Json expected, Json found, std::string detail) {
  return {std::move(id), std::move(status), std::move(expected), std::move(found), std::move(detail)};
}

// At most `digits` decimals, trailing zeros dropped, never "-0".
std::string fmt(double v, int digits = 3);
// Rounded to 0.1 µm, as the checks report lengths.
double round4(double v);
// "4.9 × 3.9 × 1.75 mm"
std::string dims(const std::vector<double>& v);
Json roundAll(const std::vector<double>& v);
// The first `most` items, comma-separated, "…" after them.
std::string idList(const std::vector<std::string>& v, size_t most = 6);

}  // namespace pf::checks
