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
Result<StepDocument> readStepFile(const std::string& path);

// Text the writer adds beyond shapes, names and colours.
struct StepAnnotations {
  std::vector<std::string> fileDescription;  // FILE_DESCRIPTION lines
  std::map<std::string, std::string> productDescriptions;  // product name → description
};

// Writes the document's free shapes with their names and colours.
Status writeStepFile(const Handle(TDocStd_Document)& doc, const std::string& path,
                     const StepAnnotations& annotations = {});

}  // namespace pf::meshcast
