/*
 * Feeds short footprint texts, and a few files, to the KiCad footprint reader and compares what
 * comes back with exact expected values. A text goes through parseKicadFootprint or
 * readKicadFootprint, and ::test::asJson turns the result into the JSON that the checks look at.
 * Larger tests hold a table of cases and loop over it, printing the input or the case name on a
 * mismatch. Expected objects are compared as compact JSON text, so a change in key order or number
 * format fails them as surely as a wrong value. The tests share two small helpers and no state, so
 * their order does not matter.
 */
#include "footprint/kicad_footprint.h"
#include "support/footprint_json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pf {
namespace {

// Stands in for the happy path: a refused text is recorded as a failure and gives an empty Json.
// Tests that expect a refusal call parseKicadFootprint themselves.
Json parse(const std::string& text) {
  auto doc = ::test::asJson(parseKicadFootprint(text));
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns Json.
  EXPECT_TRUE(doc.ok()) << text;
  return doc.ok() ? *doc : Json();
}

// The only pad of a one-pad footprint, as compact JSON.
std::string onlyPad(const std::string& padText) {
  // The wrapper supplies the name X, so the pad text lands after the name slot, where lists are
  // walked.
  Json doc = parse("(footprint X " + padText + ")");
  EXPECT_EQ(doc["pad_count"], 1u) << padText;
  // With any count but one the result is an empty string, which equals no expected pad, so the
  // caller's comparison fails too and pads[0] is not touched.
  return doc["pad_count"] == 1u ? compactJson(doc["pads"][0]) : "";
}

TEST(KicadFootprint, ReadsAModernPad) {
  // In these raw strings the last parenthesis before the closing quote belongs to the delimiter.
  // The second piece therefore ends in three, which close roundrect_rratio, the pad and the
  // footprint.
  Json doc = parse(
      R"((footprint "SOIC-8" (pad "1" smd roundrect (at -2.475 -1.905) (size 1.95 0.6) )"
      R"((layers "F.Cu" "F.Paste" "F.Mask") (roundrect_rratio 0.25))))");
  // The whole document is compared, so a new member would show up here. The missing angle reads as
  // 0.0, the absent drill is null, and roundrect_rratio leaves no trace in the output.
  EXPECT_EQ(compactJson(doc),
            R"({"module_name":"SOIC-8","pad_count":1,"pads":[{"at":[-2.475,-1.905,0.0],)"
            R"("drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1",)"
            R"("shape":"roundrect","size":[1.95,0.6],"type":"smd"}],)"
            R"("pin1_silk":{"found":false},"silk_markers":[]})");
}

TEST(KicadFootprint, PadFieldsFollowTheNumberAndItemRules) {
  struct Case {
    const char* pad;
    const char* json;
  };
  // An absent item gives null, but an empty (size) gives [0.0,0.0]. A bad value still takes up its
  // place: in (at "1" (x) 90) the first two count 0 and 90 stays the angle. Too large a number,
  // 1e400, becomes null, while 1e-400 underflows to 0.0. The custom pad's extent is min x, min y,
  // max x, max y: half the 0.2 line width moves the polygon's -3 to -3.1 and its 2 to 2.1, and the
  // circle of radius 0.5 around (0, 2) reaches y 2.5. The pad's 90 degree turn is not applied.
  const std::vector<Case> cases = {
      {"(pad 1 thru_hole circle (at 0 0) (size 1.7 1.7) (drill 1.0) (layers *.Cu *.Mask))",
       R"({"at":[0.0,0.0,0.0],"drill":{"diameter":1.0,"shape":"circle"},"layers":["*.Cu","*.Mask"],"number":"1","shape":"circle","size":[1.7,1.7],"type":"thru_hole"})"},
      {"(pad 2 thru_hole oval (drill oval 1.2 0.8))",
       R"({"at":null,"drill":{"shape":"oval","size":[1.2,0.8]},"layers":[],"number":"2","shape":"oval","size":null,"type":"thru_hole"})"},
      // Unusable drills are left out; extra drill items are ignored.
      {"(pad 3 np_thru_hole circle (drill (offset 0 1)))",
       R"({"at":null,"drill":null,"layers":[],"number":"3","shape":"circle","size":null,"type":"np_thru_hole"})"},
      {"(pad 3 np_thru_hole circle (drill abc) (drill))",
       R"({"at":null,"drill":null,"layers":[],"number":"3","shape":"circle","size":null,"type":"np_thru_hole"})"},
      {"(pad 3 thru_hole circle (drill 0.8 (offset 0 1)))",
       R"({"at":null,"drill":{"diameter":0.8,"shape":"circle"},"layers":[],"number":"3","shape":"circle","size":null,"type":"thru_hole"})"},
      // Number rule: unparsable, quoted or missing counts 0; later items replace earlier.
      {"(pad 4 smd rect (at 1 abc) (size))",
       R"({"at":[1.0,0.0,0.0],"drill":null,"layers":[],"number":"4","shape":"rect","size":[0.0,0.0],"type":"smd"})"},
      {"(pad 4 smd rect (at 9 9) (at \"1\" (x) 90) (size 1 2) (size +.5 1.e1))",
       R"({"at":[0.0,0.0,90.0],"drill":null,"layers":[],"number":"4","shape":"rect","size":[0.5,10.0],"type":"smd"})"},
      // Non-finite numbers become null; negative zero survives.
      {"(pad 5 smd rect (at 1e400 NaN -0) (size -inf Infinity))",
       R"({"at":[null,null,-0.0],"drill":null,"layers":[],"number":"5","shape":"rect","size":[null,null],"type":"smd"})"},
      {"(pad 5 smd rect (at 1e-400 0x10 1e))",
       R"({"at":[0.0,0.0,0.0],"drill":null,"layers":[],"number":"5","shape":"rect","size":null,"type":"smd"})"},
      // A quoted type keeps its quotes; a quoted number loses all of them.
      {"(pad \"A3\" \"smd\" rect)",
       R"({"at":null,"drill":null,"layers":[],"number":"A3","shape":"rect","size":null,"type":"\"smd\""})"},
      // Lists in the first three places give "?"; items before the fourth are not examined.
      {"(pad (x) smd (at 1 1))",
       R"({"at":null,"drill":null,"layers":[],"number":"?","shape":"?","size":null,"type":"smd"})"},
      {"(pad)",
       R"({"at":null,"drill":null,"layers":[],"number":"?","shape":"?","size":null,"type":"?"})"},
      // A custom pad's copper: the box of its anchor and primitives, in its own axes.
      {"(pad 7 smd custom (at 1 0 90) (size 1 1) (primitives (gr_poly (pts (xy -0.4 -3) (xy 2 -3) (xy 2 0.4)) "
       "(width 0.2)) (gr_circle (center 0 2) (end 0.5 2))))",
       R"({"at":[1.0,0.0,90.0],"drill":null,"extent":[-0.5,-3.1,2.1,2.5],"layers":[],"number":"7","shape":"custom","size":[1.0,1.0],"type":"smd"})"},
      // Layers: atoms only, quotes trimmed, a second list appends.
      {"(pad 6 smd rect (layers \"F.Cu\" (x) *.Mask) (layers B.Cu) () ((at 1 1)))",
       R"({"at":null,"drill":null,"layers":["F.Cu","*.Mask","B.Cu"],"number":"6","shape":"rect","size":null,"type":"smd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(onlyPad(c.pad), c.json) << c.pad;
}

// Pins down which lists the walk enters, by the pad numbers found in file order, and which name is
// kept.
TEST(KicadFootprint, WalksTheTreeAsDocumented) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string> padNumbers;
  };
  // With two footprints in one text the pads of both are collected and the later name, C, replaces
  // the earlier. Lists such as group and model are entered; fp_text and pad are not, so the pad
  // holding a pad yields just itself, with "?" for its number. A quoted "pad" is no keyword, and a
  // list that begins with another list is not searched.
  const std::vector<Case> cases = {
      {"(module X (pad 1 smd rect", "X", {"1"}},  // unclosed lists close silently
      {"(kicad_pcb (net 1) (footprint \"A B\" (pad 1 smd rect)) (footprint C (pad 2 smd rect)))",
       "C", {"1", "2"}},
      {"(footprint X (pad 1 smd rect) (pad 1 smd rect) (pad A1 smd rect))", "X", {"1", "1", "A1"}},
      // The name slot is not walked even when it holds a list.
      {"(footprint (pad 1 smd rect) (pad 2 smd rect))", "", {"2"}},
      {"(footprint X (fp_text user T (pad 1 smd rect)) (pad (pad 2 smd rect)))", "X", {"?"}},
      {"(footprint X (\"pad\" 1 smd rect) ((pad 2 smd rect)))", "X", {}},
      {"(footprint X (group (model (pad 3 smd rect))))", "X", {"3"}},
      {"pad 1 smd rect", "", {}},
      // KiCad's escaped quote stays inside the string.
      {"(footprint \"a\\\"b\" (pad 1 smd rect))", "a\"b", {"1"}},
  };
  for (const auto& c : cases) {
    Json doc = parse(c.text);
    EXPECT_EQ(doc["module_name"], c.name) << c.text;
    std::vector<std::string> numbers;
    for (const auto& p : doc["pads"]) numbers.push_back(p["number"]);
    EXPECT_EQ(numbers, c.padNumbers) << c.text;
    // pad_count is a member of its own beside the array, so the two are held to the same number.
    EXPECT_EQ(doc["pad_count"], numbers.size());
  }
}

TEST(KicadFootprint, EmptyTextIsTheOnlySyntaxError) {
  // Blank text holds no token at all and is refused with the same message as empty text.
  for (std::string text : {"", " \n "}) {
    auto doc = ::test::asJson(parseKicadFootprint(text));
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.message(), "unexpected end of sexpr");
  }
  // Stray closing parentheses and a lone quote are accepted and give no pads. In the last text the
  // outermost list is closed before the pad begins, so that pad is not read.
  for (std::string text : {")", ")))(((", "\"", "(footprint X))) (pad 1 smd rect)"}) {
    auto doc = ::test::asJson(parseKicadFootprint(text));
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ((*doc)["pad_count"], 0u) << text;
  }
}

// A cut-short file keeps what it has, but says that it is not whole.
TEST(KicadFootprint, TruncatedFileIsReportedWithThePadsItHad) {
  const std::string path = std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/kicad_mod/QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm.kicad_mod";
  std::ifstream in(path);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named whole.
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json full = parse(whole);
  EXPECT_FALSE(full.contains("_parse_error"));
  size_t cut = whole.find("(pad \"20\"");
  // Also stops the test when the fixture could not be read. Otherwise cut would be npos, cut + 20
  // would wrap round to 19, and the later checks would run on a meaningless prefix.
  ASSERT_NE(cut, std::string::npos);
  // Twenty characters reach just past the pad's number, so the text stops inside pad 20. The two
  // lists left open are that pad and the footprint around it.
  Json part = parse(whole.substr(0, cut + 20));
  EXPECT_LT(part["pad_count"].get<size_t>(), full["pad_count"].get<size_t>());
  ASSERT_TRUE(part.contains("_parse_error"));
  // The number in the message is taken from the same result, so the check ties the message to
  // pad_count and does not depend on how many pads come before the cut.
  EXPECT_EQ(part["_parse_error"], "file ends inside 2 open list(s); read " +
                                      std::to_string(part["pad_count"].get<size_t>()) + " pads before the end");
}

TEST(KicadFootprint, DeepNestingNeedsNoCallStack) {
  // A million open lists would exhaust the stack of a reader that called itself once for each
  // level. The same holds for walking the tree and for freeing it, so none of these steps may
  // recurse.
  std::string opens(1'000'000, '(');
  auto doc = ::test::asJson(parseKicadFootprint(opens));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["pad_count"], 0u);

  // A pad at the bottom of 200,000 enclosing lists is still found.
  std::string nested;
  // Each level starts with the atom g because the walk does not enter a list whose first item is a
  // list. The outer lists stay open, which is no error in itself.
  for (int i = 0; i < 200'000; ++i) nested += "(g ";
  nested += "(pad 7 smd rect)";
  doc = ::test::asJson(parseKicadFootprint(nested));
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ((*doc)["pad_count"], 1u);
  EXPECT_EQ((*doc)["pads"][0]["number"], "7");
}

TEST(KicadFootprint, CollectsFrontSilkMarkers) {
  // The hidden text comes out as "hide" because a later bare word replaces the quoted one. The
  // first circle stays although a second layer item names F.Fab. The arc has a start and an end
  // but no centre, so its centre is null.
  Json doc = parse(
      "(footprint X"
      " (fp_text reference \"U1\" (at 1 2) (layer \"F.SilkS\") (effects (font (size 1 1))))"
      " (fp_text user \"PIN1\" (at 3 4) (layer F.SilkS) hide)"
      " (fp_text value V (at 0 0) (layer F.Fab))"
      " (fp_circle (center 0.5 -3) (end 0.7 -3) (layer F.SilkScreen) (layer F.Fab))"
      " (fp_arc (start 0 0) (end 1 1) (layer F.SilkS))"
      " (fp_poly (pts (xy 0 0)) (at) (layer F.SilkS))"
      " (fp_circle (center 1 1) (layer B.SilkS))"
      " (fp_circle (center 1 1) (layer (F.SilkS)))"
      " (fp_line (start 0 0) (end 1 1) (layer F.SilkS)))");
  // Markers keep file order. The back-side circle, the F.Fab text, the circle whose layer name
  // sits in a list of its own and the fp_line are absent.
  EXPECT_EQ(compactJson(doc["silk_markers"]),
            R"([{"center":[1.0,2.0],"kind":"fp_text","text":"U1"},)"
            R"({"center":[3.0,4.0],"kind":"fp_text","text":"hide"},)"
            R"({"center":[0.5,-3.0],"kind":"fp_circle","text":null},)"
            R"({"center":null,"kind":"fp_arc","text":null},)"
            R"({"center":[0.0,0.0],"kind":"fp_poly","text":null}])");
}

// Pairing looks at the position of pad 1 and at circles or fitting texts on the front silkscreen;
// the nearest one closer than 5 mm wins.
TEST(KicadFootprint, PairsPinOneWithTheNearestQualifyingMarker) {
  const std::string pad1 = "(pad 1 smd rect (at 0.5 -2.6))";
  struct Case {
    const char* name;
    std::string body;
    std::string pin1;  // compact JSON of pin1_silk
  };
  // The limit is exclusive: a marker at (3, 4) is exactly 5 mm from the origin and is refused, one
  // at 4.99 is taken. A text fits when it is 1 after trimming, or contains PIN1 in either case;
  // the JSON still shows " 1 " with its spaces. With two pads numbered 1 the first in the file
  // counts, so the circle at (10, 1), 1 mm away, beats the one lying right on the second pad.
  const std::vector<Case> cases = {
      {"circle near pad 1", pad1 + "(fp_circle (center 0.5 -3) (end 0.7 -3) (layer \"F.SilkS\"))",
       R"({"center":[0.5,-3.0],"distance_mm":0.3999999999999999,"found":true,)"
       R"("marker":{"center":[0.5,-3.0],"kind":"fp_circle","text":null},"near_pad":"1"})"},
      {"same circle on F.Fab", pad1 + "(fp_circle (center 0.5 -3) (layer F.Fab))",
       R"({"found":false})"},
      {"exactly 5 mm is too far",
       "(pad 1 smd rect (at 0 0)) (fp_circle (center 3 4) (layer F.SilkS))", R"({"found":false})"},
      {"4.99 mm is near", "(pad 1 smd rect (at 0 0)) (fp_circle (center 0 4.99) (layer F.SilkS))",
       R"({"center":[0.0,4.99],"distance_mm":4.99,"found":true,)"
       R"("marker":{"center":[0.0,4.99],"kind":"fp_circle","text":null},"near_pad":"1"})"},
      {"tie keeps the earlier marker",
       "(pad 1 smd rect (at 0 0)) (fp_text user \" 1 \" (at 0 1) (layer F.SilkS))"
       " (fp_circle (center 1 0) (layer F.SilkS))",
       R"({"center":[0.0,1.0],"distance_mm":1.0,"found":true,)"
       R"("marker":{"center":[0.0,1.0],"kind":"fp_text","text":" 1 "},"near_pad":"1"})"},
      {"reference text containing PIN1 qualifies",
       "(pad 1 smd rect (at 0 0)) (fp_text reference \"pin1\" (at 0 0) (layer F.SilkS))",
       R"({"center":[0.0,0.0],"distance_mm":0.0,"found":true,)"
       R"("marker":{"center":[0.0,0.0],"kind":"fp_text","text":"pin1"},"near_pad":"1"})"},
      {"other texts and centreless items do not qualify",
       "(pad 1 smd rect (at 0 0)) (fp_text user \"p1\" (at 0 0) (layer F.SilkS))"
       " (fp_text user \"PIN1\" (at 0 0) (layer F.SilkS) hide)"
       " (fp_arc (start 0 0) (end 1 1) (layer F.SilkS))",
       R"({"found":false})"},
      {"pairs with pad 1, not A1",
       "(pad A1 smd rect (at 0 0)) (pad 1 smd rect (at 10 0)) (pad 1 smd rect (at 0 0))"
       " (fp_circle (center 0 0) (layer F.SilkS)) (fp_circle (center 10 1) (layer F.SilkS))",
       R"({"center":[10.0,1.0],"distance_mm":1.0,"found":true,)"
       R"("marker":{"center":[10.0,1.0],"kind":"fp_circle","text":null},"near_pad":"1"})"},
      {"no pad 1", "(pad A1 smd rect (at 0 0)) (fp_circle (center 0 0) (layer F.SilkS))",
       R"({"found":false})"},
      {"pad 1 without a position", "(pad 1 smd rect) (fp_circle (center 0 0) (layer F.SilkS))",
       R"({"found":false})"},
      {"pad 1 at a non-finite position",
       "(pad 1 smd rect (at nan 0)) (fp_circle (center 0 0) (layer F.SilkS))", R"({"found":false})"},
      {"marker at a non-finite position",
       "(pad 1 smd rect (at 0 0)) (fp_circle (center inf 0) (layer F.SilkS))", R"({"found":false})"},
  };
  for (const auto& c : cases) {
    Json doc = parse("(footprint X " + c.body + ")");
    EXPECT_EQ(compactJson(doc["pin1_silk"]), c.pin1) << c.name;
  }
}

TEST(KicadFootprint, PinOneFromAnOutlineThatIsNotSymmetric) {
  // Two rows of pads, pad 1 top left; a silkscreen bar above and below the body.
  const std::string pads = "(pad 1 smd rect (at -2 -1)) (pad 2 smd rect (at -2 1)) (pad 3 smd rect (at 2 1)) (pad 4 smd rect (at 2 -1))";
  // Builds one silkscreen line from two "x y" strings; naming another layer moves the same line
  // off the silkscreen.
  const auto line = [](const char* a, const char* b, const char* layer = "F.SilkS") {
    return std::string("(fp_line (start ") + a + ") (end " + b + ") (layer \"" + layer + "\") (width 0.12))";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string pin1;
  };
  // In the first case the top bar reaches x -2.8 on the left, while the bottom one stops at -1.5.
  // The marker is that far end: from pad 1 at (-2, -1) it is 0.8 across and 1 up, so the distance
  // is the root of 1.64, about 1.28. A dot is preferred to the outline when both are present.
  const std::vector<Case> cases = {
      {"the top bar runs on towards pin 1", line("0 -2", "1.5 -2") + line("0 -2", "-2.8 -2") + line("0 2", "1.5 2") + line("0 2", "-1.5 2"),
       R"({"center":[-2.8,-2.0],"distance_mm":1.2806248474865696,"found":true,)"
       R"("marker":{"center":[-2.8,-2.0],"kind":"fp_line","text":null},"near_pad":"1"})"},
      {"a symmetric outline marks nothing", line("-1.5 -2", "1.5 -2") + line("-1.5 2", "1.5 2"), R"({"found":false})"},
      {"the same run-on bar on F.Fab marks nothing", line("0 -2", "1.5 -2") + line("0 -2", "-2.8 -2", "F.Fab") + line("0 2", "1.5 2"),
       R"({"found":false})"},
      {"a dot still wins over the outline",
       line("0 -2", "-2.8 -2") + "(fp_circle (center -2.6 -1.6) (end -2.5 -1.6) (layer F.SilkS))",
       R"({"center":[-2.6,-1.6],"distance_mm":0.8485281374238571,"found":true,)"
       R"("marker":{"center":[-2.6,-1.6],"kind":"fp_circle","text":null},"near_pad":"1"})"},
  };
  for (const auto& c : cases) {
    Json doc = parse("(footprint X " + pads + c.body + ")");
    EXPECT_EQ(compactJson(doc["pin1_silk"]), c.pin1) << c.name;
    // Outline lines can supply pin1_silk but are not listed in silk_markers, so a count of 1
    // occurs just for the dot. Wrapping the literal in std::string compares the text and not two
    // pointers.
    EXPECT_EQ(doc["silk_markers"].size(), c.name == std::string("a dot still wins over the outline") ? 1u : 0u) << c.name;
  }
}

TEST(KicadFootprint, ReadsTheModelPlacement) {
  struct Case {
    const char* name;
    std::string body;
    const char* model;  // compact JSON of "model", or nullptr when absent
  };
  // The older at is converted from inches: 0.1 becomes 2.54 mm and -0.05 becomes -1.27 mm, while
  // offset is taken as it stands. A missing scale is 1, not 0. Variables such as
  // ${KICAD6_3DMODEL_DIR} stay in the path unexpanded. The escaped path looks alike on both sides
  // because the decoded text is escaped again when it is written as JSON.
  const std::vector<Case> cases = {
      {"KiCad 6 offset, scale and turn",
       R"((model "${KICAD6_3DMODEL_DIR}/B.3dshapes/SW.wrl" (offset (xyz 0 0.225 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 90))))",
       R"({"offset_mm":[0.0,0.225,0.0],"path":"${KICAD6_3DMODEL_DIR}/B.3dshapes/SW.wrl","rotate_deg":[0.0,0.0,90.0],"scale":[1.0,1.0,1.0]})"},
      {"older files give the offset as at, in inches",
       "(model Housings.3dshapes/X.wrl (at (xyz 0.1 -0.05 0)) (scale (xyz 2 2 2)) (rotate (xyz 0 -180 0)))",
       R"({"offset_mm":[2.54,-1.27,0.0],"path":"Housings.3dshapes/X.wrl","rotate_deg":[0.0,-180.0,0.0],"scale":[2.0,2.0,2.0]})"},
      {"offset wins over at",
       "(model m.step (offset (xyz 1 2 3)) (at (xyz 1 1 1)))",
       R"({"offset_mm":[1.0,2.0,3.0],"path":"m.step","rotate_deg":[0.0,0.0,0.0],"scale":[1.0,1.0,1.0]})"},
      {"missing items are neutral, escapes decoded, hide skipped",
       R"((model "a\\b \"c\".step" hide (opacity 0.5)))",
       R"({"offset_mm":[0.0,0.0,0.0],"path":"a\\b \"c\".step","rotate_deg":[0.0,0.0,0.0],"scale":[1.0,1.0,1.0]})"},
      {"the first model entry is the one read",
       "(model first.step (rotate (xyz 0 0 90))) (model second.step (rotate (xyz 0 0 180)))",
       R"({"offset_mm":[0.0,0.0,0.0],"path":"first.step","rotate_deg":[0.0,0.0,90.0],"scale":[1.0,1.0,1.0]})"},
      {"a footprint without a model has no member", "(pad 1 smd rect (at 0 0) (size 1 1))", nullptr},
  };
  for (const auto& c : cases) {
    Json doc = parse("(footprint X " + c.body + ")");
    // nullptr asks for the member to be missing altogether; a model member set to null would fail.
    if (c.model) EXPECT_EQ(compactJson(doc["model"]), c.model) << c.name;
    else EXPECT_FALSE(doc.contains("model")) << c.name;
  }
}

// A pad that cannot be placed makes the footprint a parse error, not a pass.
TEST(KicadFootprint, NonFiniteCoordinatesAreAParseError) {
  // The third pad has a good position and fails on its drill alone, with the same message as the
  // other two. The text still parses; the problem is reported in _parse_error.
  for (const char* pad : {"(pad 5 smd rect (at 1e400 0) (size 1 1))", "(pad 5 smd rect (at 0 NaN) (size 1 1))",
                          "(pad 5 thru_hole circle (at 0 0) (size 1 1) (drill inf))"}) {
    Json doc = parse(std::string("(footprint X ") + pad + ")");
    EXPECT_EQ(doc.value("_parse_error", ""), "pad 5 has a coordinate that is not a finite number") << pad;
  }
  // Negative zero is a finite number and must not trigger the error.
  EXPECT_FALSE(parse("(footprint X (pad 5 smd rect (at 1 -0) (size 1 1)))").contains("_parse_error"));
}

TEST(KicadFootprint, ReadErrorsNameTheCause) {
  auto missing = ::test::asJson(readKicadFootprint("/nonexistent/x.kicad_mod"));
  ASSERT_FALSE(missing.ok());
  // Error number 2 is ENOENT, so this exact text relies on Linux wording.
  EXPECT_EQ(missing.message(), "read footprint: No such file or directory (os error 2)");

  auto dir = ::test::asJson(readKicadFootprint(std::filesystem::temp_directory_path()));
  ASSERT_FALSE(dir.ok());
  // Only the prefix is compared here; the rest of the message is left open.
  EXPECT_TRUE(dir.message().starts_with("read footprint: ")) << dir.message();

  // The process id keeps test processes that run at the same time from sharing one file.
  auto path = std::filesystem::temp_directory_path() / ("pf-latin1-" + std::to_string(::getpid()) + ".kicad_mod");
  // The byte E9 opens a three-byte sequence in UTF-8, and the s after it cannot continue one. The
  // escape ends at that s because it is no hex digit. The unnamed stream is destroyed at the end
  // of this statement, which writes out and closes the file before it is read.
  std::ofstream(path, std::ios::binary) << "(footprint \"R\xe9sistance\" (pad 1 smd rect))";
  auto latin1 = ::test::asJson(readKicadFootprint(path));
  // Removed before the assertions, so a failing one does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.message(), "read footprint: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace pf
