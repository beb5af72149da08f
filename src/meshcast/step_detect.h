// Chip detection on the B-rep of a STEP document: faces grouped by their XCAF
// colour into body, pins/contacts and marker with the page's colour rules,
// contacts as connected pieces of same-coloured faces, the body box, the
// seating plane, the up axis, the pin-1 marker and its corner. Exact face
// boxes, not triangles.
#pragma once
#include <Bnd_Box.hxx>
#include <NCollection_DataMap.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS_Face.hxx>

#include <vector>

#include "common/json.h"
#include "meshcast/step_document.h"

namespace pf::meshcast {

// The exact box of a face: spheres and tori by their closed form over the
// face's parameter range, everything else by OCCT's optimal box. Both from
// the geometry, not a mesh; the optimal box of a sphere costs milliseconds
// each, which on a BGA would cost more than its conversion.
Bnd_Box exactFaceBox(const TopoDS_Face& face);

// Exact boxes of placed faces, each computed once: the metadata's walk and the
// detection box the same faces, and the boxes are most of their cost.
using FaceBoxes = NCollection_DataMap<TopoDS_Shape, Bnd_Box, TopTools_ShapeMapHasher>;
const Bnd_Box& exactFaceBox(const TopoDS_Face& face, FaceBoxes& known);

// The "detection" member of the step metadata. Every length is in mm in a
// frame turned so the detected up axis is +Z (+y the back of the board), the
// frame the page shows a Z-up model in. `known` lends boxes already computed.
// `faceRefs` has each contact and the exposed pad name their faces ("face_refs"),
// for the conversion to turn into mesh primitives once the document is meshed.
Json detectChip(const StepDocument& step, FaceBoxes* known = nullptr, bool faceRefs = false);

// The primitives a glTF writer makes of each part instance of the meshed document: per
// instance (eachPartInstance's order), per face number, the primitive that face became;
// -1 for a face without triangles (the writer skips it) or one met twice.
std::vector<std::vector<int>> meshPrimitives(const StepDocument& step);

}  // namespace pf::meshcast
