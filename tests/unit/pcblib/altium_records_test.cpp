/*
 * Checks how Altium footprint bytes become the JSON that describes a footprint. The pad tests feed
 * a designator block and a geometry block straight to altiumPad, while the record tests wrap whole
 * records in a data stream and run parseFootprintData. Inputs come from the builders in
 * altium_builder.h, so each case states only the fields that matter to it. Damage inside the
 * record list keeps the pads read so far, whereas a stream whose name block cannot be read yields
 * an error document.
 */
#include "pcblib/altium_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "altium_builder.h"

namespace pf {
namespace {

using test::designator;
using test::geo;
using test::geometryBlock;
using test::PadGeometry;
using test::padRecord;
using test::record;

// The pad as the routes serve it.
std::optional<Json> altiumPadJson(std::string_view designator, std::string_view geometry) {
  auto pad = altiumPad(designator, geometry);
  return pad ? std::optional<Json>(toJson(*pad)) : std::nullopt;
}

// Millimetres per file unit, which is a ten-thousandth of a mil: 0.0254 / 10000.
constexpr double kMm = 2.54e-6;

// Compares only the keys `want` names.
void expectKeys(const Json& got, const Json& want, const std::string& what) {
  // A key missing from the result reads as null, so it fails against any expected value other than
  // null.
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got.value(key, Json()), value) << what << ": " << key;
}

// Worked values from the table: y = -500000 is -1.27 mm and is served as 1.27. Sides 196 units
// apart differ by about 0.0005 mm and count as a circle, while 394 units are just over 0.001 mm
// and give an oval. A height of 1 unit is 0.00000254 mm, rounded to 0.000003. Rotations of 720 and
// -400 fall back to 0, but 359.9999999 is accepted and then rounds to 360.0, so 360.0 can appear
// in the output.
TEST(AltiumPad, Geometry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    PadGeometry g;
    Json want;
  } cases[] = {
      {"y is negated", geo().at(1000000, -500000), {{"at", {2.54, 1.27, 0.0}}}},
      {"top smd",
       geo().on(1),
       {{"type", "smd"}, {"layers", {"F.Cu", "F.Paste", "F.Mask"}}, {"drill", nullptr}}},
      {"bottom smd", geo().on(32), {{"type", "smd"}, {"layers", {"B.Cu", "B.Paste", "B.Mask"}}}},
      {"bottom through-hole keeps both sides",
       geo().on(32).drilled(393701),
       {{"type", "thru_hole"},
        {"layers", {"*.Cu", "*.Paste", "*.Mask"}},
        {"drill", {{"shape", "circle"}, {"diameter", 393701 * kMm}}}}},
      {"round, sides within 0.001 mm", geo().sized(500000, 500196).shaped(1), {{"shape", "circle"}}},
      {"round, sides 0.001 mm apart", geo().sized(500000, 500394).shaped(1), {{"shape", "oval"}}},
      {"rounded rectangle", geo().shaped(9), {{"shape", "roundrect"}}},
      {"other shapes are rectangles", geo().shaped(3), {{"shape", "rect"}}},
      {"sizes round to 6 decimals", geo().sized(393701, 1), {{"size", {1.000001, 0.000003}}}},
      {"rotation to 4 decimals", geo().turned(12.345678), {{"at", {0.0, 0.0, 12.3457}}}},
      {"rotation just under a turn", geo().turned(359.9999999), {{"at", {0.0, 0.0, 360.0}}}},
      {"negative rotation", geo().turned(-90.0), {{"at", {0.0, 0.0, -90.0}}}},
      {"NaN rotation", geo().turned(nan), {{"at", {0.0, 0.0, 0.0}}}},
      {"rotation of two turns", geo().turned(720.0), {{"at", {0.0, 0.0, 0.0}}}},
      {"rotation below a turn", geo().turned(-400.0), {{"at", {0.0, 0.0, 0.0}}}},
      {"59-byte block has no rotation", geo().turned(45.0).bytes(59), {{"at", {0.0, 0.0, 0.0}}}},
      {"50-byte block is enough", geo().at(500000, 0).bytes(50), {{"at", {1.27, 0.0, 0.0}}}},
  };
  for (const auto& c : cases) {
    auto pad = altiumPadJson(designator("1"), geometryBlock(c.g));
    ASSERT_TRUE(pad) << c.what;
    expectKeys(*pad, c.want, c.what);
  }
  // The shape is the byte at offset 49, so 50 bytes are the least that make a pad. One fewer gives
  // no pad at all instead of one with defaults.
  EXPECT_FALSE(altiumPadJson(designator("1"), geometryBlock(geo().bytes(49))));
}

// Compares the whole text, so it also pins the key order, the printing of 0.0 with its decimal,
// and an explicit null drill for a surface-mount pad.
TEST(AltiumPad, KeysAndSerialisation) {
  auto pad = altiumPadJson(designator("1"), geometryBlock(geo().at(-1000000, 0)));
  ASSERT_TRUE(pad);
  // -0 from negating y = 0 must not leak into the JSON.
  EXPECT_EQ(compactJson(*pad),
            R"({"at":[-2.54,0.0,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1",)"
            R"("shape":"rect","size":[1.000001,1.000001],"type":"smd"})");
}

// The first byte is the text length and must be smaller than the block size: 3 with only two bytes
// after it gives "?", as does an empty block. A length of zero is valid and gives an empty number.
// Text ends at the first NUL, so A3 followed by NUL and xy reads as A3. Invalid UTF-8 is replaced
// by U+FFFD: the cut-off sequence E2 82 becomes one mark, the overlong pair C0 AF two.
TEST(AltiumPad, Designator) {
  struct Case {
    std::string block;
    std::string want;
  } cases[] = {
      {"", "?"},
      {std::string("\x03" "AB"), "?"},  // length not smaller than the block
      {std::string("\x02" "AB"), "AB"},
      {std::string("\x00", 1), ""},
      {std::string("\x03\0AB", 4), ""},
      {std::string("\x05" "A3\0xy", 6), "A3"},
      {"\x03\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\x04\xFF" "1\xE2\x82", "\xEF\xBF\xBD" "1\xEF\xBF\xBD"},
      {"\x02\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto pad = altiumPadJson(c.block, geometryBlock(geo()));
    ASSERT_TRUE(pad);
    // PrintToString keeps unprintable bytes readable in a failure message.
    EXPECT_EQ((*pad)["number"], c.want) << testing::PrintToString(c.block);
  }
}

// Pad numbers in document order, so the comparisons also catch reordered pads.
std::vector<std::string> numbers(const Json& doc) {
  std::vector<std::string> out;
  for (const auto& p : doc["pads"]) out.push_back(p["number"]);
  return out;
}

TEST(AltiumRecords, SkippedRecordsDoNotEndTheList) {
  // Type 5 carries two blocks and the types in the loop one. The parser has to step over exactly
  // that many, or it loses its place and never finds pad 2.
  std::string records = padRecord("1") + record(5, {"ab", "c"});
  for (uint8_t type : {1, 3, 4, 6, 9, 11, 12}) records += record(type, {"xyz"});
  records += padRecord("2");
  Json doc = toJson(parseFootprintData(test::dataStream("SOIC", records), "storage"));
  EXPECT_EQ(doc["module_name"], "SOIC");
  EXPECT_EQ(numbers(doc), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(doc["pad_count"], 2u);
  EXPECT_EQ(doc["silk_markers"], Json::array());
  EXPECT_EQ(doc["pin1_silk"], (Json{{"found", false}}));
  EXPECT_FALSE(doc.contains("_source"));
}

TEST(AltiumRecords, EndingTypesStopTheList) {
  // The type byte stands alone with a complete pad right behind it. A parser that merely stepped
  // over the byte would report pad 2 as well.
  for (int type : {0, 7, 8, 10, 13, 255}) {
    std::string records = padRecord("1") + std::string(1, static_cast<char>(type)) + padRecord("2");
    Json doc = toJson(parseFootprintData(test::dataStream("X", records), "s"));
    EXPECT_EQ(numbers(doc), (std::vector<std::string>{"1"})) << type;
  }
}

// A record cut off by the end of the stream is dropped and the pads before it stay. A short
// geometry block is different: its record's lengths are intact, so reading resumes at pad 3.
TEST(AltiumRecords, TruncatedRecordsAndShortGeometry) {
  const std::string full = padRecord("2");
  struct Case {
    const char* what;
    std::string records;
    std::vector<std::string> want;
  } cases[] = {
      {"block bytes past the end", padRecord("1") + full.substr(0, full.size() - 1), {"1"}},
      {"length field past the end", padRecord("1") + full.substr(0, 3), {"1"}},
      {"type byte only", padRecord("1") + "\x02", {"1"}},
      {"short geometry skips only that pad",
       padRecord("1") + padRecord("2", geo().bytes(49)) + padRecord("3"), {"1", "3"}},
  };
  for (const auto& c : cases) {
    Json doc = toJson(parseFootprintData(test::dataStream("X", c.records), "s"));
    EXPECT_EQ(numbers(doc), c.want) << c.what;
  }
}

// The outer length alone decides where the records start. An unusable name therefore costs only
// the name, which becomes empty instead of falling back to the storage name, and the pad behind it
// is still found.
TEST(AltiumRecords, NameBlock) {
  using test::u32le;
  struct Case {
    const char* what;
    std::string data;
    std::string name;
    size_t pads;
  } cases[] = {
      {"empty name block", u32le(0) + padRecord("1"), "", 1},
      {"name length not below block length", u32le(3) + "\x03" "AB" + padRecord("1"), "", 1},
      {"name with invalid UTF-8", u32le(4) + "\x03" "A\xFF" "B" + padRecord("1"), "A\xEF\xBF\xBD" "B", 1},
      {"name only", u32le(2) + "\x01Z", "Z", 0},
  };
  for (const auto& c : cases) {
    Json doc = toJson(parseFootprintData(c.data, "storage"));
    EXPECT_EQ(doc["module_name"], c.name) << c.what;
    EXPECT_EQ(doc["pad_count"], c.pads) << c.what;
    EXPECT_FALSE(doc.contains("_parse_error")) << c.what;
  }
}

// The second argument, the storage name, stands in for the module name that could not be read.
// With a length of 0xFFFFFFFF, adding the 4-byte prefix in 32 bits would wrap to 3 and pass a
// bounds check, so that case guards the arithmetic.
TEST(AltiumRecords, BrokenStreamsGiveAnErrorDocument) {
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {"ab", "stream too short (2 bytes)"},
      {"", "stream too short (0 bytes)"},
      {test::u32le(100) + "abc", "footprint name block overruns stream"},
      {test::u32le(0xFFFFFFFF) + "abc", "footprint name block overruns stream"},
  };
  for (const auto& c : cases) {
    Json doc = toJson(parseFootprintData(c.data, "SOT23"));
    // Compares the complete document, so an extra or missing key fails too.
    EXPECT_EQ(doc, (Json{{"module_name", "SOT23"},
                         {"pad_count", 0u},
                         {"pads", Json::array()},
                         {"silk_markers", Json::array()},
                         {"pin1_silk", {{"found", false}}},
                         {"_source", "altium_pcblib"},
                         {"_parse_error", c.error}}));
  }
}

}  // namespace
}  // namespace pf
