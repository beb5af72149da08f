// The report and the JUnit file built from chip reports: the family rule, the
// row a page draws from, and XML that stays well formed whatever a detail says.
#include <gtest/gtest.h>

#include "cli/detect_report.h"
#include "cli/server_client.h"
#include "common/compress.h"

using pf::Json;
using pf::cli::ChipReport;

namespace {

// Apart from the family table, the tests start from chip(), one failing report with a pass, a fail
// and a warn check, and push copies of it through the output stages. reportRow flattens a report
// into a row, renderReportHtml packs rows into script elements, and renderJunitXml writes the XML.
// The page test reads its own output back through packetAt, so it compares decoded data and not
// markup. Expected values are tied to the exact numbers in chip(), so changing one there changes
// several tests.
TEST(DetectReport, FamilyIsTheLeadingRunOfLetters) {
  // The library prefix before '/' or ':' is dropped first, or the first two rows would give
  // "Package". A name with no leading letter, such as "74HC595" or the empty string, falls back to
  // "other".
  const std::pair<const char*, const char*> cases[] = {
      {"Package_SO/SOIC-8_3.9x4.9mm_P1.27mm", "SOIC"},
      {"Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "SOIC"},
      {"PinHeader_1x06_P2.54mm_Vertical", "PinHeader"},
      {"R_0603_1608Metric", "R"},
      {"BGA-484_23.0x23.0mm_Layout22x22_P1.0mm", "BGA"},
      {"QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm", "QFN"},
      {"TO-220-2_Vertical", "TO"},
      {"74HC595", "other"},
      {"", "other"},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(pf::cli::packageFamily(name), family) << name;
}

ChipReport chip() {
  ChipReport r;
  r.mpn = "U1";
  r.dir = "lib/U1";
  r.status = "fail";
  r.family = "SOIC";
  // Four decimals, so that the rounding to 0.457 shows in both the row and the JUnit time.
  r.seconds = 0.4567;
  // Deliberately not in order of severity, so the row has to reorder them. The failing detail
  // holds <, &, > and quotes for the XML escaping test.
  r.checks = {{"pin_count", "pass", 2, 2, "2 contacts"},
              {"pins_over_pads:kicad", "fail", nullptr, nullptr, "pads without a contact: 2 <& \"x\">"},
              {"pin1:kicad", "warn", nullptr, nullptr, "turned"}};
  Json found = {{"pads_mm", {{{"number", "1"}, {"min", {-1.23456, 0}}, {"max", {-1, 0.5}}, {"contact", 1}},
                             {{"number", "2"}, {"min", {1, 0}}, {"max", {1.2, 0.5}}, {"contact", nullptr}}}},
                {"contacts_without_pad", {2}},
                {"turned_deg", 0}};
  Json box = {{"min", {-1.1, 0, 0}}, {"max", {-0.9, 0.4, 0.2}}};
  // The found geometry travels only in this JSON entry, whose id ends in the source name the row
  // files the pads under.
  r.json = {{"detection",
             {{"body", {{"box_mm", {{"min", {-1, -1, 0}}, {"max", {1, 1, 1}}}}}},
              {"contacts", {{{"id", 1}, {"box_mm", box}}, {{"id", 2}, {"box_mm", box}}}},
              {"pin1_source", "marker"},
              {"exposed_pad", nullptr},
              {"pin1_marker", nullptr}}},
            {"checks", {{{"id", "pins_over_pads:kicad"}, {"status", "fail"}, {"found", found}}}}};
  return r;
}

TEST(DetectReport, RowPutsFailingChecksFirstAndCarriesTheDrawing) {
  Json row = pf::cli::reportRow(chip());
  EXPECT_EQ(row["checks"][0][0], "pins_over_pads:kicad");
  EXPECT_EQ(row["checks"][1][0], "pin1:kicad");
  EXPECT_EQ(row["checks"][2][0], "pin_count");
  EXPECT_EQ(row["seconds"], 0.457);
  const Json& geo = row["geo"];
  // Boxes are flattened to min x, min y, max x, max y; the z values are dropped.
  EXPECT_EQ(geo["body"], Json({-1, -1, 1, 1}));
  EXPECT_EQ(geo["contacts"][1], Json({2, -1.1, 0, -0.9, 0.4}));
  // A pad is its number, the four box values, then its contact. -1.23456 becomes -1.235 at three
  // decimals.
  EXPECT_EQ(geo["sources"]["kicad"]["pads"][0], Json({"1", -1.235, 0, -1, 0.5, 1}));
  // A pad over no contact keeps a null in slot 5, so the array has the same length for both pads.
  EXPECT_TRUE(geo["sources"]["kicad"]["pads"][1][5].is_null());
  EXPECT_EQ(geo["sources"]["kicad"]["contacts_without_pad"], Json({2}));
  // A chip that stopped before detection has nothing to draw.
  ChipReport broken = chip();
  broken.json["detection"] = nullptr;
  EXPECT_TRUE(pf::cli::reportRow(broken)["geo"].is_null());
}

// The packet in the page's <script> element that starts at `from`, inflated and parsed.
Json packetAt(const std::string& html, size_t from) {
  // `from` must point at an opening tag; the first '>' after it ends that tag, as the attributes
  // hold none.
  const size_t open = html.find('>', from) + 1;
  const size_t to = html.find("</script>", open);
  // Base64 has no '<', so the first closing tag found is the real end of the packet. A failed
  // decode or inflate gives a null value, which the caller's checks reject.
  auto packed = pf::cli::decodeScreenshotBase64(html.substr(open, to - open));
  if (!packed) return Json();
  auto text = pf::zlibInflate(*packed);
  if (!text) return Json();
  return pf::parseJson(*text).value_or(Json());
}

TEST(DetectReport, PageCarriesTheRowsDeflatedWhateverTheyHold) {
  ChipReport r = chip();
  r.summary = "</script><script>alert(1)</script>";
  Json row = pf::cli::reportRow(r);
  // One chip more than a packet of details holds: the last one lands in a second packet.
  std::vector<Json> rows(pf::cli::kReportDetailChips + 1, row);
  // The other rows are identical, so only a different name shows that the last one kept its place
  // across the packet boundary.
  rows.back()["mpn"] = "U2";
  std::string html = pf::cli::renderReportHtml(rows, {"2026-01-02T03:04:05Z", 1.5, 2});
  EXPECT_EQ(html.find("__REPORT_DATA__"), std::string::npos);
  EXPECT_EQ(html.find("__REPORT_DETAIL__"), std::string::npos);
  EXPECT_EQ(html.find("alert(1)"), std::string::npos);
  const size_t from = html.find("<script id=\"report-data\" type=\"application/octet-stream\">");
  ASSERT_NE(from, std::string::npos);
  Json data = packetAt(html, from);
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["generated"], "2026-01-02T03:04:05Z");
  ASSERT_EQ(data["chips"].size(), rows.size());
  std::vector<Json> details;
  // Packets are read in page order, so details[i] belongs to chips[i]. The search resumes at at +
  // 1, or it would find the same tag again.
  for (size_t at = html.find("<script class=\"report-detail\""); at != std::string::npos;
       at = html.find("<script class=\"report-detail\"", at + 1)) {
    for (const Json& d : packetAt(html, at)) details.push_back(d);
  }
  ASSERT_EQ(details.size(), rows.size());
  // The table's columns and a chip's details put back together give the row.
  for (size_t i : {size_t{0}, rows.size() - 1}) {
    Json chip = data["chips"][i];
    const Json& d = details[i];
    // The table's checks lack their last element, the detail text; the packet lists those texts in
    // the same check order.
    for (size_t k = 0; k < chip["checks"].size(); ++k) chip["checks"][k].push_back(d["details"][k]);
    chip["summary"] = d["summary"];
    chip["geo"] = d["geo"];
    EXPECT_EQ(chip, rows[i]) << i;
  }
}

TEST(DetectReport, JunitHasOneFailurePerFailingCheckEscaped) {
  ChipReport a = chip(), b = chip();
  b.dir = "other/U1";  // the same MPN twice: CI would keep only one case of a name
  b.status = "pass";
  b.checks = {{"pin_count", "pass", 2, 2, "2 contacts"}};
  std::string xml = pf::cli::renderJunitXml({a, b}, {"2026-01-02T03:04:05Z", 1.5, 2});
  EXPECT_NE(xml.find("<testsuites name=\"narvo-pinforge detect\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"0\" "
                     "time=\"1.500\">"),
            std::string::npos)
      << xml;
  // The timestamp loses the trailing Z it was passed with.
  EXPECT_NE(xml.find("timestamp=\"2026-01-02T03:04:05\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"detect.SOIC\" name=\"U1\" file=\"lib/U1\" time=\"0.457\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"U1 (other/U1)\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure message=\"pins_over_pads:kicad: pads without a contact: 2 &lt;&amp; &quot;x&quot;&gt;\" "
                     "type=\"pins_over_pads:kicad\">"),
            std::string::npos)
      << xml;
  // A warning goes to system-out and is not counted as a failure.
  EXPECT_NE(xml.find("<system-out>warn pin1:kicad: turned\n</system-out>"), std::string::npos) << xml;
  size_t failures = 0;
  // The increment steps past each hit, or the search would return it again without end.
  for (size_t at = 0; (at = xml.find("<failure ", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 1u);
}

}  // namespace
