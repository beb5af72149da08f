/*
 * Feeds Eagle library text and files to the parser and checks the footprint documents it builds,
 * mostly through their JSON form. The in-memory tests assemble small libraries with pkg and smds
 * and hand them to parseEagleLibrary, which also accepts bare packages. The fixture tests go
 * through readLbr, where the file must in addition be a complete library. The best matching
 * package becomes the document itself and the others follow under _alternates, which is why
 * findPackage looks in both places.
 */
#include "footprint/eagle_library.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/footprint_json.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pf {
namespace {

namespace fs = std::filesystem;

// A failure to read the file makes the Result itself fail. A file that was read but is faulty
// gives a good Result whose document carries _parse_error, so tests have to check the two
// separately.
Result<Json> readLbr(const fs::path& path, std::optional<std::string> hint, std::optional<uint64_t> pins) {
  return ::test::asJson(readEagleLibrary(path, FootprintHints{"", std::move(hint), pins}));
}

// The body goes in unchecked, so tests can also wrap elements that are cut short.
std::string pkg(const std::string& name, const std::string& body) {
  return "<package name=\"" + name + "\">\n" + body + "\n</package>\n";
}

// `count` surface-mount pads named 1..count.
std::string smds(int count) {
  // The exact spelling matters: the broken-library test finds x="1" and dy="0.5" in this text and
  // replaces them.
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += "<smd name=\"" + std::to_string(i) + "\" x=\"" + std::to_string(i) + "\" y=\"1\" dx=\"1\" dy=\"0.5\" layer=\"1\"/>\n";
  return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without a pad it
// returns null instead of indexing an empty array.
Json onlyPadOf(const std::string& element) {
  Json doc = toJson(parseEagleLibrary(pkg("P", element), std::nullopt, std::nullopt));
  EXPECT_EQ(doc["pad_count"], 1u) << element;
  return doc["pads"].empty() ? Json() : doc["pads"][0];
}

// The name must stand alone and be followed directly by an equals sign and a double quote. So dx,
// data-x and ns:x do not count as x, and spaces or single quotes give no value. Entities are
// returned undecoded.
TEST(TagAttribute, FindsWholeAttributeNamesOnly) {
  struct Case {
    const char* text;
    const char* name;
    // An absent attribute is nullopt, while one that is present but empty is an empty string.
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {R"(<smd dx="1" x="2"/>)", "x", "2"},
      {R"(x="3" y="4")", "x", "3"},
      {R"(<pad data-x="1" max="9" x="5"/>)", "x", "5"},
      {R"(<pad ns:x="1" x_="2"/>)", "x", std::nullopt},
      {R"(<smd x = "1"/>)", "x", std::nullopt},
      {R"(<smd x='1'/>)", "x", std::nullopt},
      {R"(<smd x="1)", "x", std::nullopt},
      {R"(<smd name="A&amp;B"/>)", "name", "A&amp;B"},
      {R"(<smd name=""/>)", "name", ""},
      {R"(<smd rot="R90" x="0"/>)", "rot", "R90"},
  };
  for (const auto& c : cases) {
    auto v = tagAttribute(c.text, c.name);
    EXPECT_EQ(v ? std::optional<std::string>(std::string(*v)) : std::nullopt, c.value) << c.text;
  }
}

// Eagle's y axis points up and KiCad's down, so y changes sign: -1.905 becomes 1.905 and 0 becomes
// -0.0. Text that is no number reads as 0, while 1e999 and nan are not finite and print as null. A
// through-hole pad without a usable diameter gets 1.7 times its drill, so 0.8 gives 1.36, and its
// shape and rotation are not carried over.
TEST(EagleLibrary, BuildsPadsFromSmdAndPadElements) {
  struct Case {
    const char* element;
    const char* json;
  };
  const std::vector<Case> cases = {
      {R"(<smd name="1" x="-2.7" y="-1.905" dx="1.55" dy="0.6" layer="1" rot="R90"/>)",
       R"({"at":[-2.7,1.905,90.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1","shape":"rect","size":[1.55,0.6],"type":"smd"})"},
      {R"(<smd name="1" x="-2.7" y="-1.905" dx="1.55" dy="0.6" layer="16" rot="R90"/>)",
       R"({"at":[-2.7,1.905,90.0],"drill":null,"layers":["B.Cu","B.Paste","B.Mask"],"number":"1","shape":"rect","size":[1.55,0.6],"type":"smd"})"},
      // Attribute order does not matter; no layer means top; roundness is not read.
      {R"(<smd dy="0.5" dx="1" y="0" x="2" roundness="100" name="EP"/>)",
       R"({"at":[2.0,-0.0,0.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"EP","shape":"rect","size":[1.0,0.5],"type":"smd"})"},
      {R"(<smd x="a" y="1e999" dx="nan" layer="01"/>)",
       R"({"at":[0.0,null,0.0],"drill":null,"layers":["B.Cu","B.Paste","B.Mask"],"number":"","shape":"rect","size":[null,0.0],"type":"smd"})"},
      {R"(<pad name="1" x="0" y="0" drill="0.8"/>)",
       R"({"at":[0.0,-0.0,0.0],"drill":{"diameter":0.8,"shape":"circle"},"layers":["*.Cu","*.Paste","*.Mask"],"number":"1","shape":"circle","size":[1.36,1.36],"type":"thru_hole"})"},
      // Eagle writes diameter="0" for "automatic": like an absent or unparsable one, drill x 1.7.
      {R"(<pad name="2" x="1" y="2" drill="1" diameter="0" shape="long" rot="R90"/>)",
       R"({"at":[1.0,-2.0,0.0],"drill":{"diameter":1.0,"shape":"circle"},"layers":["*.Cu","*.Paste","*.Mask"],"number":"2","shape":"circle","size":[1.7,1.7],"type":"thru_hole"})"},
      {R"(<pad name="3" x="0" y="-1" drill="1" diameter="abc"/>)",
       R"({"at":[0.0,1.0,0.0],"drill":{"diameter":1.0,"shape":"circle"},"layers":["*.Cu","*.Paste","*.Mask"],"number":"3","shape":"circle","size":[1.7,1.7],"type":"thru_hole"})"},
      {R"(<pad name="4"/>)",
       R"({"at":[0.0,-0.0,0.0],"drill":{"diameter":0.0,"shape":"circle"},"layers":["*.Cu","*.Paste","*.Mask"],"number":"4","shape":"circle","size":[0.0,0.0],"type":"thru_hole"})"},
  };
  // Compared as text, because 0.0 and -0.0 are equal as numbers and would hide a change of sign.
  for (const auto& c : cases) EXPECT_EQ(compactJson(onlyPadOf(c.element)), c.json) << c.element;
}

// What was complete before the cut is kept next to the error. Losing the end of B leaves A with
// its 4 pads, and a fourth pad without its closing bracket leaves the first 3. A package that is
// itself unclosed adds none.
TEST(EagleLibrary, CutShortLibrariesNameTheirFault) {
  const std::string whole = pkg("A", smds(4)) + pkg("B", smds(8));
  struct Case {
    std::string text;
    const char* error;  // nullptr: whole
    unsigned pads;
  };
  const Case cases[] = {
      {whole, nullptr, 4},
      {whole.substr(0, whole.rfind("</package>")), "library ends inside package 'B'", 4},
      {pkg("C", smds(3) + "<smd name=\"4\" x=\"1\""), "unterminated pad element in package 'C'", 3},
      {"<package name=\"D\"><smd name=\"1\"", "library ends inside package 'D'", 0},
  };
  for (const auto& c : cases) {
    Json doc = toJson(parseEagleLibrary(c.text, std::nullopt, std::nullopt));
    EXPECT_EQ(doc["pad_count"], c.pads) << c.text;
    // The default turns a missing error into an empty string, which fails the comparison with a
    // readable message.
    if (c.error) EXPECT_EQ(doc.value("_parse_error", ""), c.error) << c.text;
    else EXPECT_FALSE(doc.contains("_parse_error")) << c.text;
  }
}

// Leading M's are dropped first and then R's, and the rest must be a number. MMRR45 gives 45, but
// RM90 leaves M90 and SR90 keeps its S, so both read as 0.
TEST(EagleLibrary, RotationDropsMirrorAndRotatePrefixes) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"R90", 90}, {"MR270", 270}, {"R67.5", 67.5}, {"MMRR45", 45}, {"R-90", -90},
      {"SR90", 0}, {"RM90", 0},    {"M", 0},        {"90", 90},     {"Rnan(1)", 0},
  };
  for (const auto& [rot, want] : cases) {
    Json pad = onlyPadOf("<smd name=\"1\" rot=\"" + rot + "\"/>");
    EXPECT_EQ(pad["at"][2], want) << rot;
  }
  EXPECT_EQ(onlyPadOf(R"(<smd name="1"/>)")["at"][2], 0.0);
}

TEST(EagleLibrary, ScansPackagesAndListsSmdPadsFirst) {
  // Each package covers one way of scanning: mixed pad kinds, no pads, a pad without its closing
  // bracket, a similarly named package3d element and a package that is never closed.
  std::string text =
      "<library><packages>\n" +
      pkg("MIXED", R"(<pad name="T1" x="0" y="0" drill="1"/><smd name="S1" x="1" y="0" dx="1" dy="1"/>)"
                   R"(<pad name="T2" x="2" y="0" drill="1"/><smd name="S2" x="3" y="0" dx="1" dy="1"/>)") +
      pkg("NOPADS", R"(<wire x1="0" y1="0" x2="1" y2="1" layer="21"/>)") +
      "<package name=\"UNCLOSED_SMD\"><smd name=\"1\"/><smd name=\"2\" </package>\n" +
      "<packages3d><package3d name=\"X\"></package3d></packages3d>\n" +
      "<package name=\"NEVER_CLOSED\"><smd name=\"9\"/>";
  Json doc = toJson(parseEagleLibrary(text, std::nullopt, std::nullopt));
  EXPECT_EQ(doc["module_name"], "MIXED");
  std::vector<std::string> numbers;
  for (const auto& p : doc["pads"]) numbers.push_back(p["number"]);
  // Surface-mount pads come first and through-hole pads after them, each group in file order,
  // although the elements alternate in the text.
  EXPECT_EQ(numbers, (std::vector<std::string>{"S1", "S2", "T1", "T2"}));
  // Of the other packages only UNCLOSED_SMD remains. NOPADS has nothing to place, package3d is a
  // different element and NEVER_CLOSED has no end.
  ASSERT_EQ(doc["_alternates"].size(), 1u);
  EXPECT_EQ(doc["_alternates"][0]["module_name"], "UNCLOSED_SMD");
  EXPECT_EQ(doc["_alternates"][0]["pad_count"], 1u);
  EXPECT_EQ(doc["_alternates"][0]["_source"], "eagle_lbr");
  EXPECT_EQ(doc["_match_score"], 0);
  EXPECT_EQ(doc["_source"], "eagle_lbr");
  EXPECT_EQ(compactJson(doc["pin1_silk"]), R"({"found":false})");
  EXPECT_EQ(doc["silk_markers"], Json::array());
}

// The start tag has no name here, and the search must not run on into the pad and return its "1".
TEST(EagleLibrary, NameComesFromThePackageStartTagOnly) {
  Json doc = toJson(parseEagleLibrary("<package urn=\"u\"><smd name=\"1\"/></package>", std::nullopt, std::nullopt));
  EXPECT_EQ(doc["module_name"], "");
  EXPECT_EQ(doc["pads"][0]["number"], "1");
}

TEST(EagleLibrary, LibraryWithoutPadsIsAnEmptyDocument) {
  for (const std::string& text : std::vector<std::string>{"", "<eagle/>", pkg("LOGO", "<wire/>")}) {
    // A hint and a pin count are passed on purpose: with no package to score, they must add
    // neither a score nor alternates.
    Json doc = toJson(parseEagleLibrary(text, std::string("QFN"), 8));
    EXPECT_EQ(compactJson(doc),
              R"({"_source":"eagle_lbr","module_name":"","pad_count":0,"pads":[],)"
              R"("pin1_silk":{"found":false},"silk_markers":[]})")
        << text;
  }
}

// The pad count gives 100 when exact and 50 when off by one or two, the hint in the name gives 30,
// and a name of the same family gives 10. For QFN with 32 pins, a QFN package with 33 pads scores
// 50 + 30 + 10 = 90. SOP-8A scores 100 + 10 = 110 for SOIC with 8 pins, since SOP belongs to that
// family but the hint itself is not in the name.
TEST(EagleLibrary, ScoresPackagesAgainstHintAndPinCount) {
  struct Case {
    const char* name;
    std::string library;
    std::optional<std::string> hint;
    std::optional<uint64_t> pins;
    const char* chosen;
    std::optional<int> score;  // nullopt: a single package, no score key
    std::vector<std::string> alternates;
  };
  // The better match stands first here and second in the worked example, so position alone cannot
  // explain the choice.
  const std::string qfnAndSoic = pkg("QFN-32-1EP_5X5MM", smds(33)) + pkg("SOIC-8", smds(8));
  const std::vector<Case> cases = {
      {"worked example", pkg("SOIC-8", smds(8)) + pkg("QFN-32-1EP_5X5MM", smds(33)), "QFN", 32,
       "QFN-32-1EP_5X5MM", 90, {"SOIC-8"}},
      {"lower-case hint", qfnAndSoic, "qfn", 32, "QFN-32-1EP_5X5MM", 90, {"SOIC-8"}},
      {"no hint, no pin count: first wins", pkg("A", smds(3)) + pkg("B", smds(8)), std::nullopt,
       std::nullopt, "A", 0, {"B"}},
      {"equal scores keep file order", pkg("SOP-8A", smds(8)) + pkg("SOP-8B", smds(8)), "SOIC", 8,
       "SOP-8A", 110, {"SOP-8B"}},
      {"exact count beats the hint", pkg("QFN-16", smds(17)) + pkg("X16", smds(16)), "QFN", 16, "X16",
       100, {"QFN-16"}},
      {"off by two scores 50, by three nothing",
       pkg("THREE", smds(11)) + pkg("TWO", smds(10)) + pkg("C", smds(1)), std::nullopt, 8, "TWO", 50,
       {"THREE", "C"}},
      {"family alias without the hint itself", pkg("X", smds(4)) + pkg("MLP-4", smds(4)), "QFN",
       std::nullopt, "MLP-4", 10, {"X"}},
      {"hint outside the family table", pkg("A", smds(4)) + pkg("MY-PKG", smds(4)), "my-pkg",
       std::nullopt, "MY-PKG", 30, {"A"}},
      {"alternates stay in file order", pkg("A", smds(1)) + pkg("B", smds(5)) + pkg("C", smds(2)),
       std::nullopt, 5, "B", 100, {"A", "C"}},
      {"single package", pkg("ONLY", smds(2)), "QFN", 2, "ONLY", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Json doc = toJson(parseEagleLibrary(c.library, c.hint, c.pins));
    EXPECT_EQ(doc["module_name"], c.chosen) << c.name;
    if (c.score) {
      EXPECT_EQ(doc["_match_score"], *c.score) << c.name;
      std::vector<std::string> alternates;
      for (const auto& a : doc["_alternates"]) alternates.push_back(a["module_name"]);
      EXPECT_EQ(alternates, c.alternates) << c.name;
    } else {
      // With a single package there is nothing to choose, so both keys are left out, even though a
      // hint and a pin count were given.
      EXPECT_FALSE(doc.contains("_match_score")) << c.name;
      EXPECT_FALSE(doc.contains("_alternates")) << c.name;
    }
  }
}

fs::path fixture(const char* name) { return fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/eagle" / name; }

// Looks at the chosen package first and then at the alternates. The pointer leads into the given
// document, which must outlive it; nullptr means that no package has the name.
const Json* findPackage(const Json& doc, const std::string& name) {
  if (doc["module_name"] == name) return &doc;
  if (!doc.contains("_alternates")) return nullptr;
  for (const auto& a : doc["_alternates"])
    if (a["module_name"] == name) return &a;
  return nullptr;
}

// Returns the first pad with this number, again as a pointer into the caller's document.
const Json* findPad(const Json& package, const std::string& number) {
  for (const auto& p : package["pads"])
    if (p["number"] == number) return &p;
  return nullptr;
}

TEST(EagleFixtures, MicrocontrollerLibraryPicksAQfn32) {
  auto doc = readLbr(fixture("SparkFun-IC-Microcontroller.lbr"), "QFN", 32);
  ASSERT_TRUE(doc.ok()) << doc.message();
  // 32 pads exactly, QFN in the name and the family: 100 + 30 + 10.
  EXPECT_EQ((*doc)["module_name"], "QFN-32-NOPAD");
  EXPECT_EQ((*doc)["_match_score"], 140);
  // Together with the chosen one, 49 packages with pads were found.
  EXPECT_EQ((*doc)["_alternates"].size(), 48u);
  // This package loses although its name fits just as well: its exposed pad makes 33 pads, so it
  // scores 50 + 30 + 10 = 90 against 140.
  const Json* qfn = findPackage(*doc, "QFN-32");
  ASSERT_NE(qfn, nullptr);
  EXPECT_EQ((*qfn)["pad_count"], 33u);
  const Json* ep = findPad(*qfn, "EP");
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(compactJson((*ep)["size"]), "[3.15,3.15]");
}

TEST(EagleFixtures, DfnExposedPadKeepsItsRotation) {
  // The pin count of 11 includes the exposed pad, so this package matches exactly.
  auto doc = readLbr(fixture("RoboJackets-ICs.lbr"), "DFN-10", 11);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ((*doc)["module_name"], "DFN-10");
  EXPECT_EQ((*doc)["pad_count"], 11u);
  const Json* pad = findPad(*doc, "PAD");
  ASSERT_NE(pad, nullptr);
  // The size stays as the library gives it and the 90° is kept beside it; width and height are not
  // swapped to account for the turn.
  EXPECT_EQ(compactJson(*pad),
            R"({"at":[0.0,-0.0,90.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"PAD","shape":"rect","size":[1.3,2.5],"type":"smd"})");
  const Json* one = findPad(*doc, "1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(compactJson((*one)["at"]), "[-1.0,1.425,0.0]");
}

TEST(EagleFixtures, CardEdgeHasBottomPadsAndThroughHolesLast) {
  // Without a hint the choice rests on the pad count alone.
  auto doc = readLbr(fixture("SparkFun-MicroMod.lbr"), std::nullopt, 70);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ((*doc)["module_name"], "M.2-CARD-E-22");
  ASSERT_EQ((*doc)["pad_count"], 70u);
  size_t top = 0, bottom = 0, through = 0;
  for (size_t i = 0; i < 70; ++i) {
    const Json& p = (*doc)["pads"][i];
    if (p["type"] == "thru_hole") {
      // The 34 top and 33 bottom pads fill indexes 0 to 66, which leaves 67 to 69 for the through
      // holes.
      EXPECT_GE(i, 67u) << "through-hole pads follow the smd pads";
      ++through;
    } else if (p["layers"][0] == "B.Cu") {
      ++bottom;
    } else {
      ++top;
    }
  }
  EXPECT_EQ(top, 34u);
  EXPECT_EQ(bottom, 33u);
  EXPECT_EQ(through, 3u);
  EXPECT_EQ(compactJson((*findPad(*doc, "2"))["layers"]), R"(["B.Cu","B.Paste","B.Mask"])");
}

TEST(EagleFixtures, ReadErrorsNameTheCause) {
  auto missing = readLbr("/nonexistent/x.lbr", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  // The message keeps the system's reason and its error number, so a missing file can be told from
  // one that is unreadable for another cause.
  EXPECT_EQ(missing.message(), "read .lbr: No such file or directory (os error 2)");
}

// A file that is not a whole Eagle library, or whose pads cannot be placed,
// is a parse error for that source, never an empty or a good one.
TEST(EagleFixtures, BrokenLibraryFilesAreParseErrors) {
  const std::string whole = "<?xml version=\"1.0\"?>\n<eagle version=\"9.6.2\"><drawing><library><packages>\n" +
                            pkg("SOIC-8", smds(8)) + "</packages></library></drawing></eagle>\n";
  std::string nan = whole;
  // The first x="1" in the text belongs to pad 1, as its x comes before its dx. The 5 is the
  // length of the replaced text, and the 8 below is the length of dy="0.5".
  nan.replace(nan.find("x=\"1\""), 5, "x=\"nan\"");
  std::string inf = whole;
  inf.replace(inf.find("dy=\"0.5\""), 8, "dy=\"-inf\"");
  // A real library cut before its closing tags still has all its packages intact, so the fault can
  // be seen only from the missing end of the document.
  const std::string real = *pf::readFile(fixture("RoboJackets-ICs.lbr"));
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one byte", "<", "not an Eagle library: no <eagle> element"},
      {"cut after the packages", real.substr(0, real.rfind("</drawing>")), "library ends before </eagle>"},
      {"nan coordinate", nan, "pad 1 has a coordinate that is not a finite number in package 'SOIC-8'"},
      {"inf size", inf, "pad 1 has a coordinate that is not a finite number in package 'SOIC-8'"},
  };
  const fs::path file = fs::temp_directory_path() / ("pf-broken-" + std::to_string(::getpid()) + ".lbr");
  for (const auto& c : cases) {
    ASSERT_TRUE(pf::writeFileAtomic(file, c.text));
    auto doc = readLbr(file, std::nullopt, std::nullopt);
    // The read itself succeeds in every case; the fault is recorded inside the document.
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.message();
    EXPECT_EQ(doc->value("_parse_error", ""), c.error) << c.name;
  }
  // The same text without a planted fault has to parse without an error, which shows that the
  // errors above come from the changes and not from the text around them.
  ASSERT_TRUE(pf::writeFileAtomic(file, whole));
  EXPECT_FALSE(readLbr(file, std::nullopt, std::nullopt)->contains("_parse_error"));
  fs::remove(file);
}

}  // namespace
}  // namespace pf
