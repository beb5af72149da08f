// A JSON summary of a STEP file's B-rep, read from the shapes themselves
// rather than from a triangle mesh: the product tree, per-solid boxes, the
// face-type histogram, the declared length unit and the chip detection
// (step_detect.h).
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "meshcast/step_document.h"

namespace pf::meshcast {

// `faceRefs`: the detection names each contact's faces, for bindMeshPrimitives.
Json stepMetadata(const StepDocument& step, bool faceRefs = false);

Result<Json> stepMetadataForFile(const std::string& stepPath);

}  // namespace pf::meshcast
