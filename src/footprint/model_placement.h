// A footprint seen from its own 3D model. KiCad places a model on its
// footprint with the `(model …)` entry's scale, turns and offset; a model
// checked on its own (a chip's STEP file) sits in its own frame, so the pads
// are brought there instead: the placement is undone on them.
#pragma once
#include <array>
#include <optional>

#include "common/json.h"
#include "footprint/footprint_model.h"

namespace pf {

// The document's "model" member as a placement; nullopt when it has none or
// it is not an object. Missing numbers take the neutral value (offset 0,
// scale 1, turn 0).
std::optional<ModelPlacement> modelPlacementOf(const Json& doc);

// True when the placement moves nothing (no offset, no turn, scale 1).
bool isIdentityPlacement(const ModelPlacement& m);

// A footprint point (mm, footprint axes: y down) in the model's frame, given
// on the same footprint axes (y down), so callers treat it like any pad
// centre. The height of the footprint plane in the model's frame is dropped.
std::array<double, 2> footprintPointInModelFrame(const ModelPlacement& m, double x, double y);

// The document with its pads (centre, turn, size, extent, drill), its
// silkscreen markers and its pin-1 pairing expressed in the frame of the
// model that its placement places. Without a placement, or with one that
// moves nothing, the document comes back as it was. The result is marked
// `model_frame`, and a document already marked is returned unchanged, so
// applying this twice is harmless.
FootprintDocument footprintInModelFrame(const FootprintDocument& doc);

}  // namespace pf
