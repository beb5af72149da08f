/*
 * Turns the packages of an Eagle library into footprint documents and picks the best match.
 * readEagleLibrary loads the text and passes it to parseEagleLibrary, which cuts out each package,
 * has forEachTag feed its elements to the two pad builders, and ranks the results with score.
 * Damage does not stop the parse: the first problem found is kept and returned as parse_error
 * beside whatever could be read. The file reader adds its checks on the root element only when the
 * parse found no problem.
 */
#include "footprint/eagle_library.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/files.h"
#include "footprint/footprint_model.h"
#include "footprint/reader_text.h"

namespace pf {

namespace {

// tagAttribute uses this on the character before a match, to tell a whole attribute name from the
// tail of a longer one.
bool isNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes of multi-byte characters count as name characters: most are letters.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || u >= 0x80;
}

// An absent attribute and one that is not a number both give 0, so a pad is never dropped for a
// bad value.
double attrNumber(std::string_view tag, std::string_view name) {
  auto v = tagAttribute(tag, name);
  return v ? parseDecimal(*v).value_or(0) : 0;
}

// "R90" -> 90, "MR270" -> 270: the mirror mark is dropped, nothing is mirrored.
double rotation(std::string_view tag) {
  auto rot = tagAttribute(tag, "rot");
  if (!rot) return 0;
  std::string_view r = *rot;
  while (!r.empty() && r.front() == 'M') r.remove_prefix(1);
  while (!r.empty() && r.front() == 'R') r.remove_prefix(1);
  return parseDecimal(r).value_or(0);
}

FootprintPad smdPad(std::string_view tag) {
  FootprintPad pad;
  pad.number = std::string(tagAttribute(tag, "name").value_or(""));
  pad.type = "smd";
  pad.shape = "rect";
  pad.at = {attrNumber(tag, "x"), -attrNumber(tag, "y"), rotation(tag)};
  pad.size = {attrNumber(tag, "dx"), attrNumber(tag, "dy")};
  auto layer = tagAttribute(tag, "layer");
  // A missing layer counts as the top side, and every value other than "1" puts the pad on the
  // back.
  if (!layer || *layer == "1")
    pad.layers = {"F.Cu", "F.Paste", "F.Mask"};
  else
    pad.layers = {"B.Cu", "B.Paste", "B.Mask"};
  return pad;
}

FootprintPad throughHolePad(std::string_view tag) {
  FootprintPad pad;
  pad.number = std::string(tagAttribute(tag, "name").value_or(""));
  pad.type = "thru_hole";
  // The tag's own shape is not read: through-hole pads are round here, so the rotation can stay 0.
  pad.shape = "circle";
  pad.at = {attrNumber(tag, "x"), -attrNumber(tag, "y"), 0};
  const double drill = attrNumber(tag, "drill");
  std::optional<double> diameter;
  if (auto d = tagAttribute(tag, "diameter")) diameter = parseDecimal(*d);
  // Eagle's automatic pad size: a ring around the drill when none is given.
  // Eagle writes diameter="0" for exactly that, so zero (or less) means absent.
  if (diameter && !(*diameter > 0)) diameter.reset();
  // A drill of 1.0 without a usable diameter gives a pad 1.7 across.
  const double d = diameter.value_or(drill * 1.7);
  pad.size = {d, d};
  pad.layers = {"*.Cu", "*.Paste", "*.Mask"};
  pad.drill = PadDrill{false, drill, 0, 0};
  return pad;
}

// Calls `fn` with each "<open ... />" tag text inside `text`; an opening
// without a following "/>" ends the scan.
// Returns false when an opening has no "/>" after it (a cut-short tag).
template <class Fn>
bool forEachTag(std::string_view text, std::string_view open, Fn fn) {
  size_t pos = 0;
  while (true) {
    size_t start = text.find(open, pos);
    if (start == std::string_view::npos) return true;
    size_t end = text.find("/>", start);
    if (end == std::string_view::npos) return false;
    fn(text.substr(start, end + 2 - start));
    // Continues behind the closing "/>", so no tag is visited twice.
    pos = end + 2;
  }
}

struct Family {
  std::string_view hint;
  std::vector<std::string_view> aliases;
};

// Built once on first use. The hints and aliases are compared with upper-cased text, so new
// entries must be in capitals.
const std::array<Family, 8>& families() {
  static const std::array<Family, 8> table{{
      {"SOIC", {"SOIC", "SO", "SOP"}},
      {"QFN", {"QFN", "DFN", "VQFN", "MLF", "MLP"}},
      {"TSSOP", {"TSSOP", "TSOP"}},
      {"LGA", {"LGA"}},
      {"QFP", {"QFP", "LQFP", "TQFP"}},
      {"DIP", {"DIP"}},
      {"SOT", {"SOT"}},
      {"BGA", {"BGA", "WLCSP"}},
  }};
  return table;
}

// Rates how well a package fits; a missing hint or pin count adds nothing. With hint "SOIC" and 8
// pins, "SOIC-8" with 8 pads gets 100 + 30 + 10 = 140, while "SOP8" with 8 pads gets 100 + 10 =
// 110 through its alias.
int64_t score(const FootprintDocument& doc, const std::optional<std::string>& hint,
              std::optional<uint64_t> pinCount) {
  int64_t s = 0;
  if (pinCount) {
    const uint64_t n = doc.pads.size();
    // The counts are unsigned, so the smaller is taken from the larger to avoid wrapping round.
    // For 8 pins, 9 pads differ by 1 and earn 50; 11 pads earn nothing.
    const uint64_t diff = n > *pinCount ? n - *pinCount : *pinCount - n;
    if (diff == 0) s += 100;
    else if (diff <= 2) s += 50;
  }
  if (hint) {
    const std::string name = toUpper(doc.module_name);
    const std::string upperHint = toUpper(*hint);
    if (name.find(upperHint) != std::string::npos) s += 30;
    for (const auto& f : families()) {
      // The family needs the whole hint to match: "SOIC-8" finds none and can earn only the 30 for
      // its own text.
      if (f.hint != upperHint) continue;
      for (auto alias : f.aliases) {
        if (name.find(alias) != std::string::npos) {
          s += 10;
          // One alias is enough; "SOIC" also contains "SO" but adds 10 only once.
          break;
        }
      }
    }
  }
  return s;
}

}  // namespace

// The returned view points into `text`, which must outlive it.
std::optional<std::string_view> tagAttribute(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(name, pos);
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + 1;
    // In dx="1" x="2", a search for "x" first lands inside "dx" and is turned away by the "d"
    // before it.
    if (at > 0 && isNameChar(text[at - 1])) continue;
    size_t after = at + name.size();
    // The length test guards the two reads after it. An x that is itself a quoted value, as in
    // name="x", fails here because a quote follows instead of an equals sign. Spaces around the
    // equals sign are not accepted.
    if (after + 1 >= text.size() || text[after] != '=' || text[after + 1] != '"') continue;
    size_t valueStart = after + 2;
    size_t close = text.find('"', valueStart);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(valueStart, close - valueStart);
  }
}

FootprintDocument parseEagleLibrary(std::string_view text, const std::optional<std::string>& hint,
                       std::optional<uint64_t> pinCount) {
  std::vector<FootprintDocument> packages;
  std::string problem;  // the first sign that the file is not whole
  size_t pos = 0;
  while (true) {
    // The trailing space keeps the enclosing <packages> element from matching.
    size_t start = text.find("<package ", pos);
    if (start == std::string_view::npos) break;
    // Without a ">" the length becomes huge and substr cuts it to the end of the text.
    std::string_view startTag = text.substr(start, text.find('>', start) - start);
    std::string name(tagAttribute(startTag, "name").value_or(""));
    size_t end = text.find("</package>", start);
    // A package without its closing tag is dropped, but those before it are kept.
    if (end == std::string_view::npos) {
      if (problem.empty()) problem = "library ends inside package '" + name + "'";
      break;
    }
    std::string_view pkg = text.substr(start, end - start);
    pos = end + std::string_view("</package>").size();

    FootprintDocument doc;
    bool whole = forEachTag(pkg, "<smd ", [&](std::string_view tag) { doc.pads.push_back(smdPad(tag)); });
    // The scan stands left of && so that it runs even when the smd scan failed. Surface pads
    // therefore come first in the list, whatever their order in the file.
    whole = forEachTag(pkg, "<pad ", [&](std::string_view tag) { doc.pads.push_back(throughHolePad(tag)); }) && whole;
    if (!whole && problem.empty()) problem = "unterminated pad element in package '" + name + "'";
    // Comes after the problem is noted, so a package with no readable pad can still explain
    // itself.
    if (doc.pads.empty()) continue;
    if (auto bad = nonFinitePad(doc); bad && problem.empty()) problem = *bad + " in package '" + name + "'";
    doc.module_name = name;
    doc.source = "eagle_lbr";
    packages.push_back(std::move(doc));
  }

  if (packages.empty()) {
    FootprintDocument empty;
    empty.source = "eagle_lbr";
    if (!problem.empty()) empty.parse_error = problem;
    return empty;
  }

  std::vector<int64_t> scores;
  for (const auto& p : packages) scores.push_back(score(p, hint, pinCount));
  // The first highest score wins, so equal scores keep file order.
  size_t best = 0;
  for (size_t i = 1; i < packages.size(); ++i)
    if (scores[i] > scores[best]) best = i;

  // A copy, so that `packages` keeps its indexes while the others are moved out. With a single
  // package nothing was chosen, and match_score stays unset.
  FootprintDocument result = packages[best];
  if (packages.size() > 1) {
    for (size_t i = 0; i < packages.size(); ++i)
      if (i != best) result.alternates.push_back(std::move(packages[i]));
    result.match_score = scores[best];
  }
  // The result can hold pads and an error together, so callers must check parse_error even when
  // there are pads.
  if (!problem.empty()) result.parse_error = problem;
  return result;
}

Result<FootprintDocument> readEagleLibrary(const std::filesystem::path& path, const FootprintHints& hints) {
  auto text = readUtf8File(path);
  if (!text) return fail("read .lbr: " + text.message());
  FootprintDocument doc = parseEagleLibrary(*text, hints.package, hints.pin_count);
  // A library file is one <eagle> document: without its root, or cut off
  // before the root closes, it is not a whole one.
  if (!doc.parse_error) {
    if (text->find("<eagle") == std::string::npos)
      doc.parse_error = "not an Eagle library: no <eagle> element";
    else if (!endsWith(trim(*text), "</eagle>"))
      doc.parse_error = "library ends before </eagle>";
  }
  return doc;
}

}  // namespace pf
