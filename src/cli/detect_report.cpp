/*
 * Turns finished chip reports into an HTML page and a JUnit XML document, both returned as text
 * for runDetect to write. For the page, reportRow first reduces a ChipReport to a small JSON row
 * with rounded rectangles for the drawing, and renderReportHtml splits those rows into compressed
 * packets and puts them into a page template. The JUnit path skips the rows and reads the
 * ChipReports directly.
 */
#include "cli/detect_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/compress.h"
#include "common/digest.h"

namespace pf::cli {

// A const at namespace scope is internal by default, so `extern` is needed to reach the generated
// definition. It must stay outside the unnamed namespace for the same reason.
extern const char* const kReportPage;  // report_page.html, generated at configure time

namespace {

// Rounds to three decimals. Adding 0.0 turns a negative zero into a plain one: -0.0002 rounds to
// -0.0 and would otherwise be written with its sign.
double milli(double v) { return std::round(v * 1000) / 1000 + 0.0; }

// A missing, non-numeric or non-finite entry gives nullopt, so callers can index short arrays
// without a check of their own.
std::optional<double> numberAt(const Json& array, size_t i) {
  if (!array.is_array() || i >= array.size() || !array[i].is_number()) return std::nullopt;
  double d = array[i].get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// [minX, minY, maxX, maxY] of a {"min": [x, y, …], "max": [x, y, …]} box; null when incomplete.
Json rectOf(const Json* box) {
  if (box == nullptr || !box->is_object()) return nullptr;
  const Json* lo = member(*box, "min");
  const Json* hi = member(*box, "max");
  if (lo == nullptr || hi == nullptr) return nullptr;
  auto x0 = numberAt(*lo, 0), y0 = numberAt(*lo, 1), x1 = numberAt(*hi, 0), y1 = numberAt(*hi, 1);
  // One missing coordinate discards the whole rectangle, so the drawing gets four numbers or null.
  // Min [-1.50004, 0] and max [1.5, 2] give [-1.5, 0, 1.5, 2].
  if (!x0 || !y0 || !x1 || !y1) return nullptr;
  return Json::array({milli(*x0), milli(*y0), milli(*x1), milli(*y1)});
}

// Sort key for reportRow: failures first, then warnings, passes, and last skips with any other
// status.
int statusRank(const std::string& s) { return s == "fail" ? 0 : s == "warn" ? 1 : s == "pass" ? 2 : 3; }

// What the drawing needs from the detection and from each source's pins_over_pads check.
Json geometry(const Json& chip) {
  const Json* det = member(chip, "detection");
  // Reports from failedChip have a null detection and end here, so their row carries no geometry.
  if (det == nullptr || !det->is_object()) return nullptr;
  Json g = Json::object();
  const Json* body = member(*det, "body");
  g["body"] = rectOf(body && body->is_object() ? member(*body, "box_mm") : nullptr);
  g["model"] = rectOf(member(*det, "model_box_mm"));
  Json contacts = Json::array();
  if (const Json* cs = member(*det, "contacts"); cs && cs->is_array()) {
    for (const Json& c : *cs) {
      Json r = rectOf(member(c, "box_mm"));
      const Json* id = member(c, "id");
      // A contact without a full box or an integer id is left out. reportRow counts this list, so
      // its number can be lower than the detection's contact_count.
      if (r.is_null() || id == nullptr || !id->is_number_integer()) continue;
      // The entry becomes [id, minX, minY, maxX, maxY].
      r.insert(r.begin(), *id);
      contacts.push_back(r);
    }
  }
  g["contacts"] = contacts;
  const Json* ep = member(*det, "exposed_pad");
  g["ep"] = rectOf(ep && ep->is_object() ? member(*ep, "box_mm") : nullptr);
  const Json* marker = member(*det, "pin1_marker");
  g["marker"] = rectOf(marker && marker->is_object() ? member(*marker, "box_mm") : nullptr);
  g["pin1_source"] = stringMember(*det, "pin1_source").value_or("none");

  Json sources = Json::object();
  if (const Json* checks = member(chip, "checks"); checks && checks->is_array()) {
    for (const Json& c : *checks) {
      const std::string id = stringMember(c, "id").value_or("");
      // rfind from position 0 tests for a prefix, so an id with this text further in does not
      // match.
      if (id.rfind("pins_over_pads:", 0) != 0) continue;
      const Json* found = member(c, "found");
      // A check without a `found` object, a skipped one for instance, adds no source to draw.
      if (found == nullptr || !found->is_object()) continue;
      Json pads = Json::array();
      if (const Json* ps = member(*found, "pads_mm"); ps && ps->is_array()) {
        for (const Json& p : *ps) {
          Json r = rectOf(&p);
          if (r.is_null()) continue;
          // A pad becomes [number, minX, minY, maxX, maxY, contact]. Fields are read by position,
          // so a missing number is "" and a missing contact null rather than left out.
          r.insert(r.begin(), stringMember(p, "number").value_or(""));
          const Json* contact = member(p, "contact");
          r.push_back(contact && contact->is_number_integer() ? *contact : Json(nullptr));
          pads.push_back(r);
        }
      }
      const Json* without = member(*found, "contacts_without_pad");
      const Json* turned = member(*found, "turned_deg");
      // The key is the source after the colon: "pins_over_pads:kicad" is stored as "kicad".
      sources[id.substr(id.find(':') + 1)] =
          Json{{"pads", pads},
               {"contacts_without_pad", without && without->is_array() ? *without : Json::array()},
               {"status", stringMember(c, "status").value_or("")},
               {"turned_deg", turned && turned->is_number() ? *turned : Json(0)}};
    }
  }
  g["sources"] = sources;
  return g;
}

std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Read as unsigned so the bytes of UTF-8 characters, 0x80 and up, pass through. As negative
  // chars they would fall below 0x20 and become spaces.
  for (unsigned char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': case '\n': case '\r': out += static_cast<char>(ch); break;
      default:
        // XML 1.0 has no way to write the other control characters.
        if (ch >= 0x20) out += static_cast<char>(ch);
        else out += ' ';
    }
  }
  return out;
}

// JUnit's timestamp carries no zone (it is UTC here): "2026-01-02T03:04:05".
std::string junitTime(std::string utc) {
  if (!utc.empty() && utc.back() == 'Z') utc.pop_back();
  return utc;
}

std::string seconds(double s) {
  char buf[32];
  // Negative durations are written as 0.000, and 1.5 as "1.500".
  std::snprintf(buf, sizeof buf, "%.3f", s < 0 ? 0.0 : s);
  return buf;
}

}  // namespace

// Drops a library prefix or path, then keeps the leading letters: "Package_QFP:LQFP-208" is cut to
// "LQFP-208" and gives "LQFP". A name that starts with a digit, such as "0402", gives "other".
std::string packageFamily(const std::string& footprintName) {
  std::string name = footprintName;
  if (size_t cut = name.find_last_of("/:"); cut != std::string::npos) name = name.substr(cut + 1);
  size_t n = 0;
  while (n < name.size() && std::isalpha(static_cast<unsigned char>(name[n]))) ++n;
  return n == 0 ? "other" : name.substr(0, n);
}

Json reportRow(const ChipReport& r) {
  std::vector<const checks::Check*> ordered;
  for (const checks::Check& c : r.checks) ordered.push_back(&c);
  // Sorts pointers, leaving r.checks untouched. Being stable, it keeps checks of equal status in
  // the order they ran.
  std::stable_sort(ordered.begin(), ordered.end(), [](const checks::Check* a, const checks::Check* b) {
    return statusRank(a->status) < statusRank(b->status);
  });
  Json rows = Json::array();
  // Each check is [id, status, detail]; renderReportHtml takes it apart by these positions.
  for (const checks::Check* c : ordered) rows.push_back(Json::array({c->id, c->status, c->detail}));
  Json geo = geometry(r.json);
  // The geometry is null for a chip without a detection, so it is tested before it is indexed.
  const size_t contacts = geo.is_object() ? geo["contacts"].size() : 0;
  return Json{{"mpn", r.mpn},
              {"contacts", contacts},
              {"dir", r.dir},
              {"status", r.status},
              {"family", r.family},
              {"summary", r.summary},
              {"seconds", milli(r.seconds)},
              {"checks", rows},
              {"geo", geo}};
}

std::string renderReportHtml(const std::vector<Json>& rows, const ReportMeta& meta) {
  // What the table shows of every chip (a tenth of the bytes) in one packet, read before the
  // first paint; what only a drawing or an opened row needs (the geometry, the summary, each
  // check's detail) in packets of kReportDetailChips chips, read when one of their chips is
  // drawn. Each packet is deflated and in base64: the browser inflates it natively, and base64
  // cannot end its <script> element early.
  Json chips = Json::array();
  std::string details;
  Json packet = Json::array();
  // Closes the current packet. The empty test lets the last call after the loop run even when the
  // final row has just completed a packet.
  const auto flush = [&] {
    if (packet.empty()) return;
    details += "<script class=\"report-detail\" type=\"application/octet-stream\">" +
               base64Encode(zlibDeflate(compactJson(packet), 6)) + "</script>\n";
    packet = Json::array();
  };
  // Each row adds one entry to `chips` and one to a packet, so chip i has its details in packet i
  // / kReportDetailChips at place i % kReportDetailChips. A missing summary or geometry is
  // therefore stored as "" or null; leaving the entry out would shift all later chips.
  for (const Json& row : rows) {
    Json light = Json::object();
    for (const char* key : {"mpn", "dir", "family", "status", "contacts", "seconds"})
      if (const Json* v = member(row, key)) light[key] = *v;
    Json ids = Json::array(), notes = Json::array();
    if (const Json* checks = member(row, "checks"); checks && checks->is_array()) {
      for (const Json& c : *checks) {
        // A malformed check is dropped from both lists, and a missing detail becomes "", so ids[n]
        // and notes[n] always belong to the same check.
        if (!c.is_array() || c.size() < 2) continue;
        ids.push_back(Json::array({c[0], c[1]}));
        notes.push_back(c.size() > 2 ? c[2] : Json(""));
      }
    }
    light["checks"] = std::move(ids);
    chips.push_back(std::move(light));
    const Json* summary = member(row, "summary");
    const Json* geo = member(row, "geo");
    packet.push_back(Json{{"summary", summary ? *summary : Json("")},
                          {"details", std::move(notes)},
                          {"geo", geo ? *geo : Json()}});
    if (packet.size() == kReportDetailChips) flush();
  }
  flush();
  // detail_chips tells the page the packet size, which it needs to find a chip's details.
  Json data = {{"generated", meta.generated}, {"seconds", milli(meta.seconds)}, {"jobs", meta.jobs},
               {"detail_chips", kReportDetailChips}, {"chips", chips}};
  std::string page = kReportPage;
  const auto fill = [&page](const std::string& slot, const std::string& text) {
    // Replaces the first occurrence only, and leaves the page as it is when the slot is absent.
    const size_t at = page.find(slot);
    if (at != std::string::npos) page.replace(at, slot.size(), text);
  };
  fill("__REPORT_DATA__", base64Encode(zlibDeflate(compactJson(data), 6)));
  fill("__REPORT_DETAIL__", details);
  return page;
}

std::string renderJunitXml(const std::vector<ChipReport>& reports, const ReportMeta& meta) {
  size_t failures = 0, skipped = 0;
  // Counts failing chips, not failing checks, because each chip is one test case. Three chips of
  // which one fails two checks give tests="3" failures="1" with two failure elements.
  for (const ChipReport& r : reports) failures += r.status == "fail";
  std::string cases;
  std::set<std::string> names;
  for (const ChipReport& r : reports) {
    // CI keeps only the first of two cases with one name; two chips of one MPN are told apart by their directory.
    std::string name = r.mpn;
    // The second "ABC", from lib2/ABC, becomes "ABC (lib2/ABC)".
    if (!names.insert(name).second) names.insert(name = r.mpn + " (" + r.dir + ")");
    cases += "    <testcase classname=\"detect." + xmlEscape(r.family) + "\" name=\"" + xmlEscape(name) + "\" file=\"" +
             xmlEscape(r.dir) + "\" time=\"" + seconds(r.seconds) + "\"";
    // Each failing check gets its own element in `inner`, while warnings are gathered in `notes`
    // as plain output, so they do not turn the case into a failure.
    std::string inner, notes;
    for (const checks::Check& c : r.checks) {
      if (c.status == "fail") {
        inner += "      <failure message=\"" + xmlEscape(c.id + ": " + c.detail) + "\" type=\"" + xmlEscape(c.id) +
                 "\">" + xmlEscape(c.detail + "\nexpected: " + compactJson(c.expected) + "\nfound: " +
                                   compactJson(c.found)) +
                 "</failure>\n";
      } else if (c.status == "warn") {
        notes += "warn " + c.id + ": " + c.detail + "\n";
      }
    }
    if (!notes.empty()) inner += "      <system-out>" + xmlEscape(notes) + "</system-out>\n";
    // A case with nothing to report closes itself.
    cases += inner.empty() ? "/>\n" : ">\n" + inner + "    </testcase>\n";
  }
  // Shared by the outer and the inner suite element, as there is only one suite. The time is that
  // of the whole run, which can be less than the sum of the cases when chips run in parallel.
  const std::string counts = "tests=\"" + std::to_string(reports.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
                             "\" time=\"" + seconds(meta.seconds) + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"narvo-pinforge detect\" " + counts +
         ">\n  <testsuite name=\"detect\" " + counts + " timestamp=\"" + xmlEscape(junitTime(meta.generated)) + "\">\n" + cases +
         "  </testsuite>\n</testsuites>\n";
}

}  // namespace pf::cli
