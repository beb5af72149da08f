/*
 * Moves STEP files into and out of XCAF documents with OCCT's CAF reader and writer, carrying
 * colours, names and layers both ways. Reading parses the file, collects its declared length
 * units, transfers the shapes into a new document and checks that at least one exists. Writing
 * transfers a document into an in-memory STEP model, edits descriptions there, then saves it. Both
 * directions turn OCCT exceptions into failed results, so callers check the result rather than
 * catch Standard_Failure.
 */
#include "meshcast/step_document.h"

#include <APIHeaderSection_MakeHeader.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_HArray1OfHAsciiString.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <UnitsMethods_LengthUnit.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

namespace pf::meshcast {

Handle(TDocStd_Document) newXcafDocument() {
  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  return doc;
}

// A null or already closed handle is ignored, so a second call on the same document does nothing.
void closeXcafDocument(const Handle(TDocStd_Document)& doc) {
  if (!doc.IsNull() && doc->IsOpened()) XCAFApp_Application::GetApplication()->Close(doc);
}

namespace {

// Asked only after a status other than IFSelect_RetDone, which would fall through to the default
// text.
const char* readStatusText(IFSelect_ReturnStatus status) {
  switch (status) {
    case IFSelect_RetVoid: return "file is empty or holds no STEP data";
    case IFSelect_RetError: return "not a readable STEP file";
    case IFSelect_RetFail: return "STEP syntax error";
    case IFSelect_RetStop: return "reading stopped";
    default: return "unknown reader status";
  }
}

}  // namespace

Result<StepDocument> readStepFile(const std::string& path) {
  StepDocument out;
  try {
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(true);
    reader.SetPropsMode(true);
    IFSelect_ReturnStatus status = reader.ReadFile(path.c_str());
    if (status != IFSelect_RetDone) return fail(std::string("STEP read failed: ") + readStatusText(status));
    if (reader.NbRootsForTransfer() <= 0) return fail("STEP read failed: no shapes in file");

    // The units come from the parsed file, so this has to follow ReadFile. Repeats are dropped and
    // first-seen order is kept: millimetre, inch, millimetre yields two entries.
    TColStd_SequenceOfAsciiString lengthNames, angleNames, solidAngleNames;
    reader.ChangeReader().FileUnits(lengthNames, angleNames, solidAngleNames);
    for (int i = 1; i <= lengthNames.Length(); ++i) {
      std::string name = lengthNames.Value(i).ToCString();
      bool seen = false;
      for (const auto& n : out.declaredLengthUnits) seen = seen || n == name;
      if (!seen) out.declaredLengthUnits.push_back(name);
    }

    out.doc = newXcafDocument();
    if (!reader.Transfer(out.doc)) return fail("STEP read failed: transfer to shapes failed");
    TDF_LabelSequence free;
    XCAFDoc_DocumentTool::ShapeTool(out.doc->Main())->GetFreeShapes(free);
    // A successful transfer can still leave labels without geometry, so one non-null free shape is
    // required. OCCT sequences count from 1.
    bool anyShape = false;
    for (int i = 1; i <= free.Length() && !anyShape; ++i) {
      anyShape = !XCAFDoc_ShapeTool::GetShape(free.Value(i)).IsNull();
    }
    if (!anyShape) return fail("STEP read failed: no shapes in file");
    // The result is millimetres per document unit, so a document in metres gives 1000. If no unit
    // is recorded, or it is not positive, out.unitMm keeps its initial value.
    double unitMm = 1.0;
    if (XCAFDoc_DocumentTool::GetLengthUnit(out.doc, unitMm, UnitsMethods_LengthUnit_Millimeter) && unitMm > 0) {
      out.unitMm = unitMm;
    }
  } catch (const Standard_Failure& e) {
    // The message pointer may be null, and appending a null pointer to a std::string is undefined.
    return fail(std::string("STEP read failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
  return out;
}

Status writeStepFile(const Handle(TDocStd_Document)& doc, const std::string& path,
                     const StepAnnotations& annotations) {
  const auto& fileDescription = annotations.fileDescription;
  try {
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    writer.SetLayerMode(true);
    // Transfer fills the model that the edits below change, so they belong between it and Write.
    if (!writer.Transfer(doc, STEPControl_AsIs)) return fail("STEP write failed: transfer failed");
    Handle(StepData_StepModel) model = writer.ChangeWriter().Model();
    if (!fileDescription.empty() && !model.IsNull()) {
      APIHeaderSection_MakeHeader header(model);
      Handle(Interface_HArray1OfHAsciiString) lines =
          new Interface_HArray1OfHAsciiString(1, static_cast<int>(fileDescription.size()));
      for (size_t i = 0; i < fileDescription.size(); ++i) {
        lines->SetValue(static_cast<int>(i) + 1, new TCollection_HAsciiString(fileDescription[i].c_str()));
      }
      header.SetDescription(lines);
    }
    if (!annotations.productDescriptions.empty() && !model.IsNull()) {
      // Products match by exact name, so several sharing a name all get the same description, and
      // those without an entry keep theirs.
      for (int i = 1; i <= model->NbEntities(); ++i) {
        Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
        if (product.IsNull() || product->Name().IsNull()) continue;
        auto it = annotations.productDescriptions.find(product->Name()->ToCString());
        if (it != annotations.productDescriptions.end()) {
          product->SetDescription(new TCollection_HAsciiString(it->second.c_str()));
        }
      }
    }
    if (writer.Write(path.c_str()) != IFSelect_RetDone) return fail("STEP write failed: cannot write " + path);
  } catch (const Standard_Failure& e) {
    return fail(std::string("STEP write failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
  return okStatus();
}

}  // namespace pf::meshcast
