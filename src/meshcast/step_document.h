// Reading a STEP file into an XCAF document (shapes plus names, colours and
// assembly structure). Every translation route starts here.
#pragma once
#include <map>
#include <string>
#include <vector>

#include <TDocStd_Document.hxx>

#include "common/result.h"

namespace pf::meshcast {

struct StepDocument {
  Handle(TDocStd_Document) doc;
  // Length unit of the shapes in the document, in millimetres per unit.
  // OCCT converts the file's unit to its session unit (mm) while reading.
  double unitMm = 1.0;
  // Length unit names the file declares for its representations ("MM", "INCH", …).
  std::vector<std::string> declaredLengthUnits;
};

Handle(TDocStd_Document) newXcafDocument();
// OCAF documents hold reference cycles; closing breaks them.
void closeXcafDocument(const Handle(TDocStd_Document)& doc);

// Fails with "STEP read failed: <reason>" when the file cannot be parsed or
// holds no shapes.
//
// The read heals the shapes as OpenCASCADE's STEP reader does by default, but for what
// only a mesher or a STEP writer needs: the two passes that end its healing (same-parameter
// and vertex tolerances) and the marking of smooth edges. They change only tolerances and
// edge flags, which the detection does not read, and they are a tenth of a read. A read
// that is meshed or written again calls finishHealing first; one only detected on skips it.
Result<StepDocument> readStepFile(const std::string& path);

// What the read left out, on every part of the document, in place: no shape is
// replaced, so the document's names, colours and layers still hold.
void finishHealing(const StepDocument& step);

// Text the writer adds beyond shapes, names and colours.
struct StepAnnotations {
  std::vector<std::string> fileDescription;  // FILE_DESCRIPTION lines
  std::map<std::string, std::string> productDescriptions;  // product name → description
};

// Writes the document's free shapes with their names and colours.
Status writeStepFile(const Handle(TDocStd_Document)& doc, const std::string& path,
                     const StepAnnotations& annotations = {});

}  // namespace pf::meshcast
