/*
 * Turns the text of a KiCad footprint into a FootprintDocument. The file is loaded, split into
 * tokens and parsed into a tree, which is then walked once to collect the pads, front-silkscreen
 * markers and line ends. Pin 1 is matched only after the walk, because it needs all the pads:
 * markers are tried first, the outline only when they give nothing. Last, the document is flagged
 * if the text was cut short or a pad holds a non-finite number, so callers have to look at
 * parse_error even when the read succeeds.
 */
#include "footprint/kicad_footprint.h"

#include <algorithm>
#include <cmath>

#include "footprint/reader_text.h"
#include "footprint/sexpr.h"

namespace pf {

namespace {

// Reads one tree and builds the document from it. It holds only a reference, so the tree must
// outlive the walker. Nodes are addressed by index: a list's items are the `count` entries of
// `children` from `first` on.
class Walker {
 public:
  explicit Walker(const SExprTree& tree) : t_(tree) {}

  // Depth-first in document order, with an explicit stack: the tree may be
  // nested as deep as the input is long.
  FootprintDocument walk() {
    FootprintDocument doc;
    std::vector<std::array<double, 2>> lineEnds;  // front silkscreen lines
    std::vector<size_t> stack{t_.root};
    while (!stack.empty()) {
      size_t id = stack.back();
      stack.pop_back();
      auto headId = t_.child(id, 0);
      // A list that begins with another list has no name to act on and is dropped with everything
      // inside it.
      if (!headId || t_.node(*headId).list) continue;
      std::string_view head = t_.node(*headId).atom;
      size_t descendFrom = 1;
      // Pads and silkscreen items are read whole by their own builders, so the walk does not go
      // into them.
      if (head == "pad") {
        doc.pads.push_back(buildPad(id));
        continue;
      }
      if (head == "fp_arc" || head == "fp_poly" || head == "fp_text" || head == "fp_circle") {
        addMarker(id, head, doc.silk_markers);
        continue;
      }
      if (head == "fp_line") {
        addLineEnds(id, lineEnds);
        continue;
      }
      if (head == "model" && !doc.model) doc.model = buildModel(id);  // and walked like any other list
      if (head == "module" || head == "footprint") {
        if (auto nameId = t_.child(id, 1); nameId && !t_.node(*nameId).list)
          doc.module_name = unquoteSExpr(t_.node(*nameId).atom);
        // Item 1 is the name, already dealt with, so the walk goes on from item 2.
        descendFrom = 2;
      }
      const auto& n = t_.node(id);
      // Items are pushed last to first so that they pop in document order. With count 4 and
      // descendFrom 1, i runs 4, 3, 2 and pushes items 3, 2, 1. The order matters: the first pad
      // "1", the first model and ties between markers all depend on it.
      for (size_t i = n.count; i > descendFrom; --i) stack.push_back(t_.children[n.first + i - 1]);
    }
    doc.pin1_silk = associatePin1Silk(doc.pads, doc.silk_markers);
    // The outline is only a fallback, so a dot or "1" close enough to pad 1 wins over any line
    // end.
    if (!doc.pin1_silk) doc.pin1_silk = pin1FromSilkOutline(doc.pads, lineEnds);
    return doc;
  }

 private:
  const SExprTree& t_;

  // The number rule: a missing item, a list or unparsable text counts 0.
  double number(size_t listId, size_t i) const {
    auto c = t_.child(listId, i);
    if (!c || t_.node(*c).list) return 0;
    return parseDecimal(t_.node(*c).atom).value_or(0);
  }

  // An atom item's text, or nullopt for a missing item or a list.
  std::optional<std::string_view> atom(size_t listId, size_t i) const {
    auto c = t_.child(listId, i);
    if (!c || t_.node(*c).list) return std::nullopt;
    return t_.node(*c).atom;
  }

  // The head of a non-empty list whose head is an atom.
  std::optional<std::string_view> listHead(size_t id) const {
    if (!t_.node(id).list) return std::nullopt;
    return atom(id, 0);
  }

  // Items 1 to 3 are positional and the rest are named lists in any order. (pad "1" smd rect (at 1
  // 2) (size 0.6 1)) gives number 1, type smd, shape rect, position {1, 2, 0} and size {0.6, 1};
  // the missing rotation reads as 0.
  FootprintPad buildPad(size_t id) const {
    FootprintPad pad;
    if (auto a = atom(id, 1)) pad.number = unquoteSExpr(*a);
    if (auto a = atom(id, 2)) pad.type = std::string(*a);
    if (auto a = atom(id, 3)) pad.shape = std::string(*a);
    const auto& n = t_.node(id);
    for (size_t i = 4; i < n.count; ++i) {
      size_t item = t_.children[n.first + i];
      auto head = listHead(item);
      if (!head) continue;
      if (*head == "at") {
        pad.at = {number(item, 1), number(item, 2), number(item, 3)};
      } else if (*head == "size") {
        pad.size = {number(item, 1), number(item, 2)};
      } else if (*head == "drill") {
        // (drill oval 1 2) is a slot and (drill 0.8) a round hole. A drill whose first item is a
        // list leaves the pad without a hole.
        auto first = atom(item, 1);
        if (first && *first == "oval") {
          pad.drill = PadDrill{true, 0, number(item, 2), number(item, 3)};
        } else if (first) {
          // Parsed directly rather than through number(), so that unreadable text means no drill
          // instead of one with diameter 0.
          if (auto d = parseDecimal(*first)) pad.drill = PadDrill{false, *d, 0, 0};
        }
      } else if (*head == "primitives") {
        pad.extent = primitivesExtent(item);
      } else if (*head == "layers") {
        const auto& l = t_.node(item);
        for (size_t k = 1; k < l.count; ++k) {
          const auto& layer = t_.node(t_.children[l.first + k]);
          if (!layer.list) pad.layers.push_back(unquoteSExpr(layer.atom));
        }
      }
    }
    // The anchor is copper too; the primitives' box comes after the size is read.
    if (pad.extent && pad.size) {
      // The anchor is centred on the pad's origin, so a 1 x 2 anchor spans -0.5, -1, 0.5, 1.
      // Joined with a primitives' box of 0, 0, 2, 0.5 it gives -0.5, -1, 2, 1. Without a size the
      // primitives' box stands alone.
      auto& e = *pad.extent;
      e = {std::min(e[0], -(*pad.size)[0] / 2), std::min(e[1], -(*pad.size)[1] / 2),
           std::max(e[2], (*pad.size)[0] / 2), std::max(e[3], (*pad.size)[1] / 2)};
    }
    return pad;
  }

  // The box of a custom pad's drawn primitives (gr_poly, gr_rect, gr_line,
  // gr_arc, gr_circle), in the pad's own axes; nullopt when none has a point.
  std::optional<std::array<double, 4>> primitivesExtent(size_t id) const {
    // An inverted box of infinities lets the first point set all four sides and also marks the
    // state where no point was seen.
    std::array<double, 4> box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    std::array<double, 4> one = box;
    auto add = [&one](double x, double y, double r) {
      one = {std::min(one[0], x - r), std::min(one[1], y - r), std::max(one[2], x + r), std::max(one[3], y + r)};
    };
    const auto& n = t_.node(id);
    for (size_t i = 1; i < n.count; ++i) {
      const size_t shape = t_.children[n.first + i];
      if (!listHead(shape)) continue;
      const bool circle = *listHead(shape) == "gr_circle";
      // Half the stroke width is kept aside and applied once the shape's items are all read, since
      // the width may come after the points.
      double half = 0;
      one = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      std::optional<std::array<double, 2>> centre;
      const auto& sn = t_.node(shape);
      for (size_t k = 1; k < sn.count; ++k) {
        const size_t part = t_.children[sn.first + k];
        auto h = listHead(part);
        if (!h) continue;
        if (*h == "width") half = number(part, 1) / 2;
        if (*h == "pts") {
          const auto& pn = t_.node(part);
          for (size_t j = 1; j < pn.count; ++j) {
            const size_t xy = t_.children[pn.first + j];
            if (listHead(xy) == std::optional<std::string_view>("xy")) add(number(xy, 1), number(xy, 2), 0);
          }
        } else if (*h == "center") {
          centre = {number(part, 1), number(part, 2)};
        } else if (*h == "start" || *h == "end" || *h == "mid") {
          if (circle && *h == "end" && centre) {
            // A circle's end is a point on its rim, so the radius is its distance from the centre.
            // Centre (1, 0) and end (1, 2) give radius 2 and the box -1, -2, 3, 2. This needs the
            // centre to have been read before the end.
            add((*centre)[0], (*centre)[1], std::hypot(number(part, 1) - (*centre)[0], number(part, 2) - (*centre)[1]));
          } else {
            add(number(part, 1), number(part, 2), 0);
          }
        }
      }
      // A shape with no points still has its inverted box and must not reach the union below.
      if (!(one[0] <= one[2])) continue;
      // The stroke reaches half its width past the points: a line from (0, 0) to (2, 0) with width
      // 0.2 covers -0.1, -0.1, 2.1, 0.1.
      box = {std::min(box[0], one[0] - half), std::min(box[1], one[1] - half), std::max(box[2], one[2] + half),
             std::max(box[3], one[3] + half)};
    }
    if (!(box[0] <= box[2])) return std::nullopt;
    return box;
  }

  // (model PATH (offset (xyz x y z)) (scale (xyz …)) (rotate (xyz …))); files
  // before KiCad 6 give the offset as (at (xyz …)) in inches.
  ModelPlacement buildModel(size_t id) const {
    ModelPlacement m;
    if (auto a = atom(id, 1)) m.path = unquoteSExpr(*a);
    bool haveOffset = false;
    const auto& n = t_.node(id);
    for (size_t i = 2; i < n.count; ++i) {
      size_t item = t_.children[n.first + i];
      auto head = listHead(item);
      if (!head) continue;
      auto xyz = [&]() -> std::array<double, 3> {
        auto inner = t_.child(item, 1);
        if (!inner || listHead(*inner) != std::optional<std::string_view>("xyz")) return {0, 0, 0};
        return {number(*inner, 1), number(*inner, 2), number(*inner, 3)};
      };
      if (*head == "offset") {
        m.offset_mm = xyz();
        // Makes offset win whichever comes first: a later offset overwrites the converted value,
        // and a later at is ignored.
        haveOffset = true;
      } else if (*head == "at" && !haveOffset) {
        auto inches = xyz();
        // There are 25.4 mm to the inch, so (at (xyz 0.1 0 0)) becomes an offset of 2.54 mm in x.
        for (double& v : inches) v *= 25.4;
        m.offset_mm = inches;
      } else if (*head == "scale") {
        m.scale = xyz();
      } else if (*head == "rotate") {
        m.rotate_deg = xyz();
      }
    }
    return m;
  }

  // The layer usually follows the coordinates, so the ends are held back and added only once the
  // whole line is known to be on the front silkscreen.
  void addLineEnds(size_t id, std::vector<std::array<double, 2>>& out) const {
    std::vector<std::array<double, 2>> ends;
    bool frontSilk = false;
    const auto& n = t_.node(id);
    for (size_t i = 1; i < n.count; ++i) {
      size_t item = t_.children[n.first + i];
      auto h = listHead(item);
      if (!h) continue;
      if (*h == "start" || *h == "end") ends.push_back({number(item, 1), number(item, 2)});
      else if (*h == "layer")
        if (auto layer = atom(item, 1); layer && unquoteSExpr(*layer).starts_with("F.SilkS")) frontSilk = true;
    }
    if (frontSilk) out.insert(out.end(), ends.begin(), ends.end());
  }

  void addMarker(size_t id, std::string_view head, std::vector<SilkMarker>& out) const {
    SilkMarker m;
    m.kind = std::string(head);
    bool frontSilk = false;
    const bool isText = head == "fp_text";
    const auto& n = t_.node(id);
    for (size_t i = 1; i < n.count; ++i) {
      size_t item = t_.children[n.first + i];
      if (!t_.node(item).list) {
        if (!isText) continue;
        std::string word = unquoteSExpr(t_.node(item).atom);
        // The word that gives the text's type is recognised by its value and passed over, so
        // (fp_text user "1" …) stores "1".
        if (word == "reference" || word == "value" || word == "user") continue;
        m.text = std::move(word);
        continue;
      }
      auto h = listHead(item);
      if (!h) continue;
      if (*h == "at" || *h == "center") {
        // For a text this is its anchor point. An item with neither key keeps an empty centre, and
        // associatePin1Silk passes over it.
        m.center = {number(item, 1), number(item, 2)};
      } else if (*h == "layer") {
        if (auto layer = atom(item, 1); layer && unquoteSExpr(*layer).starts_with("F.SilkS"))
          frontSilk = true;
      }
    }
    // Items on other layers are dropped here, so silk_markers holds front-silkscreen items only.
    if (frontSilk) out.push_back(std::move(m));
  }
};

}  // namespace

Result<FootprintDocument> parseKicadFootprint(std::string_view text) {
  auto tokens = tokenizeSExpr(text);
  auto tree = parseSExpr(tokens);
  if (!tree) return tree.error();
  // Text that cannot be parsed has already returned as an error; a tree with unclosed lists comes
  // this far. Only one message is kept, and the cut-short one takes precedence over a non-finite
  // pad.
  FootprintDocument doc = Walker(*tree).walk();
  // What was read is kept, but a cut-short file must not pass for a whole one.
  if (tree->unclosed > 0)
    doc.parse_error = "file ends inside " + std::to_string(tree->unclosed) + " open list(s); read " +
                      std::to_string(doc.pads.size()) + " pads before the end";
  else
    doc.parse_error = nonFinitePad(doc);
  return doc;
}

// The hints go unused because a KiCad file holds one footprint; the parameter keeps the
// FootprintReader signature, so the function can stand in the table of readers.
Result<FootprintDocument> readKicadFootprint(const std::filesystem::path& path, const FootprintHints&) {
  auto text = readUtf8File(path);
  if (!text) return fail("read footprint: " + text.message());
  return parseKicadFootprint(*text);
}

}  // namespace pf
