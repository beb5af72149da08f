/*
 * Reads a STEP file into an XCAF document and writes one back out. The first read swaps the
 * library's shape healing for a lighter one, process-wide, and the transfer then runs each shape
 * through it. What that healing leaves out is made up by finishHealing, which edits the document's
 * shapes in place and so belongs between a read and any meshing or writing. Reading and writing
 * turn OCCT exceptions into failed results, while the healing steps swallow them and carry on with
 * the shape as it stands.
 */
#include "meshcast/step_document.h"

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRepLib.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_HArray1OfHAsciiString.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <ShapeAlgo.hxx>
#include <ShapeAlgo_AlgoContainer.hxx>
#include <ShapeAlgo_ToolContainer.hxx>
#include <ShapeExtend_MsgRegistrator.hxx>
#include <ShapeFix.hxx>
#include <ShapeFix_Edge.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeFix_Shape.hxx>
#include <ShapeFix_Solid.hxx>
#include <ShapeFix_Wire.hxx>
#include <ShapeProcess_ShapeContext.hxx>
#include <Standard_ErrorHandler.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <UnitsMethods_LengthUnit.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSAlgo.hxx>
#include <XSAlgo_AlgoContainer.hxx>

#include <cstring>
#include <mutex>

namespace pf::meshcast {

// The application is a single shared instance, and the document stays open in it until
// closeXcafDocument is called; dropping the handle alone does not close it.
Handle(TDocStd_Document) newXcafDocument() {
  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  return doc;
}

void closeXcafDocument(const Handle(TDocStd_Document)& doc) {
  // A null handle or a document already closed is passed over, so a second close does nothing.
  if (!doc.IsNull() && doc->IsOpened()) XCAFApp_Application::GetApplication()->Close(doc);
}

namespace {

// Worded for failures only: the caller has already ruled out IFSelect_RetDone, which would come
// out here as an unknown status.
const char* readStatusText(IFSelect_ReturnStatus status) {
  switch (status) {
    case IFSelect_RetVoid: return "file is empty or holds no STEP data";
    case IFSelect_RetError: return "not a readable STEP file";
    case IFSelect_RetFail: return "STEP syntax error";
    case IFSelect_RetStop: return "reading stopped";
    default: return "unknown reader status";
  }
}

// The reader's healing as OpenCASCADE does it when no resource file names a sequence
// (ShapeFix_Shape with its defaults), without the tolerance passes finishHealing runs.
// Written out because the reader gives no other way to leave them out; it also makes the
// healing the same whatever CSF_STEPDefaults a user's environment sets.
class HealingWithoutTolerancePasses : public XSAlgo_AlgoContainer {
 public:
  // The healed shape is the return value, and `info` carries the record of which subshape became
  // which.
  TopoDS_Shape ProcessShape(const TopoDS_Shape& shape, const Standard_Real precision, const Standard_Real maxTolerance,
                            const Standard_CString resourceFile, const Standard_CString sequence,
                            Handle(Standard_Transient)& info, const Message_ProgressRange& progress,
                            const Standard_Boolean nonManifold) const override {
    // Only the five characters "read." are compared, so "read.step.sequence" is healed below while
    // a "write." sequence keeps the library's own processing.
    if (shape.IsNull() || std::strncmp(sequence, "read.", 5) != 0)
      return XSAlgo_AlgoContainer::ProcessShape(shape, precision, maxTolerance, resourceFile, sequence, info, progress,
                                                nonManifold);
    Handle(ShapeProcess_ShapeContext) context = Handle(ShapeProcess_ShapeContext)::DownCast(info);
    // A context the caller already holds is reused. Otherwise a new one is made from the resource
    // file that the parameter named by `resourceFile` points to, or from that name itself if the
    // parameter has no value.
    if (context.IsNull()) {
      const char* file = Interface_Static::CVal(resourceFile);
      context = new ShapeProcess_ShapeContext(shape, file ? file : resourceFile);
      // Replacements are recorded down to edges; vertices are not tracked.
      context->SetDetalisation(TopAbs_EDGE);
    }
    context->SetNonManifold(nonManifold);
    // Set before healing starts, so the caller gets a context back even when the healing throws.
    info = context;
    try {
      OCC_CATCH_SIGNALS
      Handle(ShapeExtend_MsgRegistrator) messages = new ShapeExtend_MsgRegistrator;
      Handle(ShapeFix_Shape) fix = ShapeAlgo::AlgoContainer()->ToolContainer()->FixShape();
      fix->Init(shape);
      fix->SetMsgRegistrator(messages);
      fix->SetPrecision(precision);
      fix->SetMaxTolerance(maxTolerance);
      fix->FixFaceTool()->FixWireTool()->FixSameParameterMode() = Standard_False;
      fix->FixSolidTool()->CreateOpenSolidMode() = Standard_False;
      // In these modes 0 means off, where the default of -1 would let the pass run. finishHealing
      // does the work of both later, with ShapeFix::SameParameter and FixVertexTolerance.
      fix->FixSameParameterMode() = 0;
      fix->FixVertexTolMode() = 0;
      fix->Perform(progress);
      const TopoDS_Shape healed = fix->Shape();
      // Shapes compare by underlying geometry, placement and orientation. An unchanged shape
      // records nothing, and the context's result stays as it was.
      if (!healed.IsNull() && healed != shape) {
        context->RecordModification(fix->Context(), messages);
        context->SetResult(healed);
      }
    } catch (const Standard_Failure&) {
      // As OpenCASCADE's own healing: a shape that cannot be healed is kept as read.
    }
    return context->Result();
  }
};

// The reader's default: an edge whose two faces meet within this angle is marked smooth.
constexpr double kSmoothEdgeAngleRad = 0.01;

// The container and the setting are global to the process, so they are installed once, under a
// flag that also holds back concurrent first reads until it is done.
void useOurHealing() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Has to come first: the angle setting must exist before SetRVal can change it, and a first
    // Init after SetAlgoContainer would put the default container back.
    STEPControl_Controller::Init();  // the reader's settings, and the default container ours replaces
    XSAlgo::SetAlgoContainer(new HealingWithoutTolerancePasses);
    // Marking smooth edges is left to finishHealing too: only a mesh's normals use it.
    Interface_Static::SetRVal("read.encoderegularity.angle", 0.0);
  });
}

}  // namespace

// Works on the geometry that all placements of a part share, so each part is treated once however
// often it is placed. A part that throws keeps what was done to it so far, and the loop goes on to
// the next.
void finishHealing(const StepDocument& step) {
  TDF_LabelSequence labels;
  XCAFDoc_DocumentTool::ShapeTool(step.doc->Main())->GetShapes(labels);
  for (int i = 1; i <= labels.Length(); ++i) {
    // Each part in its own placement, as the reader healed it; assemblies only place parts.
    if (XCAFDoc_ShapeTool::IsAssembly(labels.Value(i))) continue;
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(labels.Value(i));
    if (shape.IsNull()) continue;
    // The order matters: the same-parameter pass can widen edge tolerances, and the vertex pass
    // after it must cover the final ones.
    try {
      OCC_CATCH_SIGNALS
      ShapeFix::SameParameter(shape, Standard_False);
      // Without a context the vertices' tolerances grow in place, where the reader's
      // healing would have replaced each vertex and rebuilt every shape holding it.
      // A lone face is left alone, as the reader leaves it.
      int faces = 0;
      // Counting stops at two, which is all the test below needs, so a part with thousands of
      // faces is not walked an extra time.
      for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More() && faces < 2; fx.Next()) ++faces;
      if (faces > 1) {
        ShapeFix_Edge edges;
        // An edge between two faces comes up once for each, on purpose: it has a separate
        // parametric curve on each face, and the vertex tolerance has to cover both.
        for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
          const TopoDS_Face& face = TopoDS::Face(fx.Current());
          for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next())
            edges.FixVertexTolerance(TopoDS::Edge(ex.Current()), face);
        }
      }
      // 0.01 rad is about 0.57 degrees: faces meeting at 0.3 degrees are marked smooth, at 1
      // degree the edge stays sharp.
      BRepLib::EncodeRegularity(shape, kSmoothEdgeAngleRad);
    } catch (const Standard_Failure&) {
      // Tolerances left as read only make the mesher less sure; it still meshes.
    }
  }
}

Result<StepDocument> readStepFile(const std::string& path) {
  StepDocument out;
  // Must precede the transfer below, which is where the healing is called.
  useOurHealing();
  try {
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(true);
    reader.SetPropsMode(true);
    IFSelect_ReturnStatus status = reader.ReadFile(path.c_str());
    if (status != IFSelect_RetDone) return fail(std::string("STEP read failed: ") + readStatusText(status));
    // A file can parse well and still offer nothing to transfer, so this is checked apart from the
    // read status.
    if (reader.NbRootsForTransfer() <= 0) return fail("STEP read failed: no shapes in file");

    TColStd_SequenceOfAsciiString lengthNames, angleNames, solidAngleNames;
    reader.ChangeReader().FileUnits(lengthNames, angleNames, solidAngleNames);
    for (int i = 1; i <= lengthNames.Length(); ++i) {
      std::string name = lengthNames.Value(i).ToCString();
      // Duplicates go but the order of first appearance stays: INCH, MM, INCH becomes INCH, MM.
      // The metadata reports the first entry as the file's length unit, so sorting here would
      // change its answer.
      bool seen = false;
      for (const auto& n : out.declaredLengthUnits) seen = seen || n == name;
      if (!seen) out.declaredLengthUnits.push_back(name);
    }

    out.doc = newXcafDocument();
    if (!reader.Transfer(out.doc)) return fail("STEP read failed: transfer to shapes failed");
    TDF_LabelSequence free;
    XCAFDoc_DocumentTool::ShapeTool(out.doc->Main())->GetFreeShapes(free);
    bool anyShape = false;
    // A free label may carry a null shape, so having labels is not enough; the search ends at the
    // first real shape.
    for (int i = 1; i <= free.Length() && !anyShape; ++i) {
      anyShape = !XCAFDoc_ShapeTool::GetShape(free.Value(i)).IsNull();
    }
    if (!anyShape) return fail("STEP read failed: no shapes in file");
    double unitMm = 1.0;
    // The value is millimetres per document unit, so a document in metres would give 1000. Without
    // a stored unit, or with one that is not positive, the default of 1.0 stands.
    if (XCAFDoc_DocumentTool::GetLengthUnit(out.doc, unitMm, UnitsMethods_LengthUnit_Millimeter) && unitMm > 0) {
      out.unitMm = unitMm;
    }
  } catch (const Standard_Failure& e) {
    // The exception's text can be null, which std::string must not be built from.
    return fail(std::string("STEP read failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
  return out;
}

// Transfer builds the STEP model in memory, the annotations then edit its entities, and Write puts
// it on disk. The edits have to sit between the two, as the entities do not exist earlier.
Status writeStepFile(const Handle(TDocStd_Document)& doc, const std::string& path,
                     const StepAnnotations& annotations) {
  const auto& fileDescription = annotations.fileDescription;
  try {
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    writer.SetLayerMode(true);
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
      // Products are matched by exact name: several with the same name all get the same text, and
      // one not in the map keeps its description.
      for (int i = 1; i <= model->NbEntities(); ++i) {
        Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
        if (product.IsNull() || product->Name().IsNull()) continue;
        auto it = annotations.productDescriptions.find(product->Name()->ToCString());
        if (it != annotations.productDescriptions.end()) {
          product->SetDescription(new TCollection_HAsciiString(it->second.c_str()));
        }
      }
    }
    // The output path is first touched here, so a failure further up leaves an existing file as it
    // was.
    if (writer.Write(path.c_str()) != IFSelect_RetDone) return fail("STEP write failed: cannot write " + path);
  } catch (const Standard_Failure& e) {
    return fail(std::string("STEP write failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"));
  }
  return okStatus();
}

}  // namespace pf::meshcast
