// The common footprint model. Every footprint reader (KiCad, Fusion/Eagle,
// Altium) fills these plain records; the checks work on them, and only the
// routes and the command line turn them into the one JSON document shape, so
// the server and the page never care which format a footprint came from.
// Lengths are millimetres on KiCad's axes: x right, y down.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pf {

// A JSON number, or null when `v` is not finite: files may spell inf/nan or
// overflow the exponent, and JSON has no way to write those.
Json jsonNumber(double v);

struct PadDrill {
  bool oval = false;     // false: round hole of `diameter`; true: slot `width` x `height`
  double diameter = 0;
  double width = 0;
  double height = 0;
};

struct FootprintPad {
  std::string number = "?";
  std::string type = "?";
  std::string shape = "?";
  std::optional<std::array<double, 3>> at;    // x, y, rotation in degrees
  std::optional<std::array<double, 2>> size;  // width, height before rotation
  std::vector<std::string> layers;
  std::optional<PadDrill> drill;
  // A custom pad's copper reaches past its anchor: the box of anchor and
  // primitives in the pad's own axes (x0, y0, x1, y1), before its rotation.
  std::optional<std::array<double, 4>> extent;
};

// A front-silkscreen item that may mark pin 1.
struct SilkMarker {
  std::string kind;  // "fp_arc", "fp_poly", "fp_text" or "fp_circle"
  std::optional<std::array<double, 2>> center;
  std::optional<std::string> text;  // fp_text only
};

struct Pin1Silk {
  SilkMarker marker;
  double distance_mm = 0;
};

// Where the footprint places its 3D model (KiCad's `(model …)` entry): the
// model is scaled, then turned about X, Y and Z, then moved by the offset. The
// axes are the 3D viewer's, y towards the back of the board (footprint y
// negated), and the turns are KiCad's, which turn the model clockwise for a
// positive angle seen from the top.
struct ModelPlacement {
  std::string path;
  std::array<double, 3> offset_mm{0, 0, 0};
  std::array<double, 3> scale{1, 1, 1};
  std::array<double, 3> rotate_deg{0, 0, 0};
};

struct FootprintDocument {
  std::string module_name;
  std::vector<FootprintPad> pads;
  std::vector<SilkMarker> silk_markers;
  std::optional<Pin1Silk> pin1_silk;  // nullopt: {"found": false}
  std::optional<ModelPlacement> model;  // the first (model …) entry, when there is one

  // Where the document came from and how whole it is; the JSON writes each
  // under its "_"-prefixed key, and only when set.
  std::string source;                      // "eagle_lbr", "altium_pcblib", "kicad_mod", "datasheet_pdf"
  std::optional<std::string> parse_error;  // read in part, or not at all
  std::optional<std::string> path;         // the file, on placeholders and failed reads
  bool stub = false;                       // a placeholder for a file that yields no pads yet
  std::optional<std::string> stub_reason;
  // A library's other footprints, in the reader's order, after the one it picked.
  std::vector<FootprintDocument> alternates;
  std::optional<int64_t> match_score;  // how well the pick fits the manifest (Eagle)
  bool model_frame = false;            // already brought into its 3D model's frame
};

// What a reader may use to pick among a library's footprints or to name a
// placeholder; each reader takes what it needs and ignores the rest.
struct FootprintHints {
  std::string mpn;
  std::optional<std::string> package;  // the manifest's package family ("QFN")
  std::optional<uint64_t> pin_count;
};

// Pairs the first pad numbered exactly "1" with the nearest qualifying
// silkscreen marker (circles, arcs, polygons, and texts reading "1" or
// containing "PIN1"), when that marker lies strictly closer than 5 mm.
// Ties keep the earlier marker.
std::optional<Pin1Silk> associatePin1Silk(const std::vector<FootprintPad>& pads,
                                          const std::vector<SilkMarker>& markers);

// KiCad's own library marks pin 1 with the silkscreen outline itself rather than a dot: a line
// drawn on past the body towards pin 1 (SOIC, TSSOP, SOT) or a corner bracket left open (QFN).
// The line end nearest pad 1 (within 1.5 mm) is the marker when the outline around it differs
// from the outline around its mirror images across the pads' centre. When that end is a
// symmetric corner, a further end within reach on pad 1's side of the centre in both axes may
// be the marker instead (a QFP's bar run on from the corner). A symmetric outline marks
// nothing. The marker is reported with kind "fp_line".
std::optional<Pin1Silk> pin1FromSilkOutline(const std::vector<FootprintPad>& pads,
                                            const std::vector<std::array<double, 2>>& lineEnds);

// "pad <n> has a coordinate that is not a finite number" for the first pad
// whose position, size or drill is inf or nan; such a document is not one a
// check can place, so its reader reports it as a parse error.
std::optional<std::string> nonFinitePad(const FootprintDocument& doc);

// {at, drill, layers, number, shape, size, type}; absent values are null.
Json toJson(const PadDrill& drill);
Json toJson(const FootprintPad& pad);
// {center, kind, text}
Json toJson(const SilkMarker& marker);
// {found: false} or {center, distance_mm, found: true, marker, near_pad: "1"}
Json pin1SilkJson(const std::optional<Pin1Silk>& pin1);
// {offset_mm, path, rotate_deg, scale}
Json toJson(const ModelPlacement& model);
// {model?, module_name, pad_count, pads, pin1_silk, silk_markers} and the
// set provenance keys (_source, _parse_error, _path, _stub, _stub_reason,
// _alternates, _match_score, _model_frame); `model` only when the footprint
// places one. The one JSON shape of a footprint, for the routes and the
// command line.
Json toJson(const FootprintDocument& doc);

// A footprint document as the page posts it back: the inverse of toJson,
// lenient as the readers are (a missing or odd value takes its default, a
// number that is not finite is absent).
FootprintDocument footprintFromJson(const Json& doc);

}  // namespace pf
