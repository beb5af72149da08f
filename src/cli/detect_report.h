// What `detect` writes besides its terminal table: one self-contained HTML
// page for a librarian (summary, filterable rows, a top-view drawing per chip)
// and a JUnit XML file for CI. Both are built from the chips' --json reports,
// so they say exactly what the JSON lines say.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cli/detect_command.h"
#include "common/json.h"

namespace pf::cli {

// The package family of a footprint name: the name after its library
// ("Package_SO/…" or "Package_SO:…"), then its leading run of letters
// ("SOIC-8_3.9x4.9mm" → "SOIC", "PinHeader_1x06" → "PinHeader", "R_0603" → "R").
// "other" when the name starts with no letter.
std::string packageFamily(const std::string& footprintName);

// One chip as the page needs it: status, family, checks (failing first) and
// the geometry of its drawing, lengths rounded to the micrometre.
Json reportRow(const ChipReport& r);

struct ReportMeta {
  std::string generated;  // UTC time of the run
  double seconds = 0;     // wall time of the run
  unsigned jobs = 1;
};

// Chips per packet of drawings and details in the page.
inline constexpr size_t kReportDetailChips = 64;

// The whole page: rows are embedded as deflated JSON and drawn by the page's
// own script, a page of rows at a time; the drawings and the checks' details
// ride in packets of their own, read only when one of their chips is drawn or
// opened, so a library of 10,000 chips opens fast.
std::string renderReportHtml(const std::vector<Json>& rows, const ReportMeta& meta);

// JUnit XML: one test case per chip, one <failure> per failing check (its
// detail, expected and found), warnings in the case's <system-out>.
std::string renderJunitXml(const std::vector<ChipReport>& reports, const ReportMeta& meta);

}  // namespace pf::cli
