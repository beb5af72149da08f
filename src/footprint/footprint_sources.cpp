#include "footprint/footprint_sources.h"

#include "footprint/eagle_library.h"
#include "footprint/kicad_footprint.h"
#include "pcblib/pcblib.h"

namespace pf {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

FootprintDocument placeholder(std::string name, std::string source, std::string error, std::string path) {
  FootprintDocument doc;
  doc.module_name = std::move(name);
  doc.source = std::move(source);
  doc.parse_error = std::move(error);
  doc.path = std::move(path);
  return doc;
}

// A PDF yields no pads yet: the reader of that row is the placeholder.
Result<FootprintDocument> readDatasheetPdf(const fs::path& path, const FootprintHints& hints) {
  return datasheetStub(hints.mpn, path.string());
}

std::string pathAlone(const std::string& path, const FootprintDocument&) { return path; }

std::string eaglePick(const std::string& path, const FootprintDocument& doc) {
  const size_t n = doc.alternates.size();
  if (n == 0) return "parsed " + path + " → '" + doc.module_name + "'";
  return "parsed " + path + " → picked '" + doc.module_name + "' (best of " + std::to_string(n + 1) + " packages)";
}

std::string altiumPick(const std::string& path, const FootprintDocument& doc) {
  const size_t n = doc.alternates.size();
  return "parsed " + path + " → '" + doc.module_name + "' (" + std::to_string(doc.pads.size()) + " pads" +
         (n > 0 ? ", +" + std::to_string(n) + " alternates)" : ")");
}

std::string pdfStub(const std::string& path, const FootprintDocument&) {
  return path + " (stub — PDF extraction pending)";
}

std::string pathAndError(const std::string& path, const std::string& error) { return path + ": " + error; }
std::string parseFailed(const std::string&, const std::string& error) { return "parse failed — " + error; }

struct SourceFile {
  const char* key;     // the source it feeds
  const char* suffix;  // the file name after the MPN
  FootprintReader read;
  const char* label;        // how its lines name it
  const char* format;       // a failed read's placeholder `source`
  const char* failedName;   // and its module name after the MPN ("": none)
  // The line after "  · <label>: " for a read, and for a failed one.
  std::string (*told)(const std::string& path, const FootprintDocument& doc);
  std::string (*failed)(const std::string& path, const std::string& error);
};

// In order of precedence: the first present file of a source feeds it. KiCad
// re-exports come first, so they stand in for the native file.
const SourceFile kSourceFiles[] = {
    {"datasheet", ".datasheet-fp.kicad_mod", readKicadFootprint, "datasheet-fp", "kicad_mod", "", pathAlone,
     pathAndError},
    {"fusion", "-from-fusion.kicad_mod", readKicadFootprint, "fusion-fp (KiCad re-export)", "kicad_mod", "", pathAlone,
     pathAndError},
    {"altium", "-from-altium.kicad_mod", readKicadFootprint, "altium-fp (KiCad re-export)", "kicad_mod", "", pathAlone,
     pathAndError},
    {"fusion", ".lbr", readEagleLibrary, "fusion", "eagle_lbr", "", eaglePick, pathAndError},
    {"altium", ".PcbLib", readPcbLib, "altium (PcbLib)", "altium_pcblib", " (Altium PcbLib)", altiumPick, parseFailed},
    {"altium", ".IntLib", readPcbLib, "altium (IntLib)", "altium_pcblib", " (Altium IntLib)", altiumPick, parseFailed},
    {"datasheet", ".pdf", readDatasheetPdf, "datasheet", "datasheet_pdf", "", pdfStub, pathAndError},
};

}  // namespace

Json toJson(const FootprintSources& sources) {
  Json out = Json::object();
  for (const auto& [key, doc] : sources) out[key] = toJson(doc);
  return out;
}

std::optional<std::string> packageHint(const Json& spec) {
  if (auto kind = stringMember(spec, "package_kind")) return kind;
  if (auto package = stringMember(spec, "package")) return package->substr(0, package->find_first_of(" (-"));
  return std::nullopt;
}

FootprintDocument datasheetStub(const std::string& mpn, const std::string& pdfPath) {
  FootprintDocument stub;
  stub.module_name = mpn + " (datasheet-derived)";
  stub.source = "datasheet_pdf";
  stub.stub = true;
  // "<MPN>" stays literal: the text names the file pattern, not this chip.
  stub.stub_reason =
      "Datasheet-derived footprint pending — part-harvester should generate <MPN>.datasheet-fp.kicad_mod from "
      "the datasheet's mechanical drawing page (PDF text + vector + LLM-vision).";
  stub.path = pdfPath;
  return stub;
}

FootprintDocument altiumStub(const std::string& mpn, const std::string& kind, const std::string& error,
                             const std::string& path) {
  return placeholder(mpn + " (Altium " + kind + ")", "altium_pcblib", error, path);
}

SourceAssembly assembleFootprintSources(const ChipLibraryDir& lib, const Json& spec,
                                        const std::optional<FootprintDocument>& own) {
  SourceAssembly out;
  auto note = [&out](const std::string& label, std::string text, bool error) {
    out.findings.push_back({error, "  · " + label + ": " + std::move(text)});
  };
  const std::string& mpn = lib.mpn;
  FootprintHints hints{mpn, packageHint(spec), std::nullopt};
  if (const Json* count = member(spec, "pin_count"); count && count->is_number_unsigned())
    hints.pin_count = count->get<uint64_t>();

  // Every failed or partial read is that source's parse error and an ERROR
  // line; a source never vanishes or passes for whole without a word. The
  // chip's own footprint was announced while loading, so only its error is.
  if (own) {
    out.sources["kicad"] = *own;
    if (own->parse_error) note("kicad", lib.file(mpn + ".kicad_mod").string() + ": " + *own->parse_error, true);
  }
  for (const SourceFile& row : kSourceFiles) {
    const fs::path path = lib.file(mpn + row.suffix);
    if (out.sources.count(row.key) || !present(path)) continue;
    auto doc = row.read(path, hints);
    if (!doc) {
      note(row.label, row.failed(path.string(), doc.message()), true);
      const std::string name = *row.failedName ? mpn + row.failedName : "";
      out.sources[row.key] = placeholder(name, row.format, doc.message(), path.string());
    } else {
      if (doc->parse_error)
        note(row.label, path.string() + ": " + *doc->parse_error, true);
      else
        note(row.label, row.told(path.string(), *doc), false);
      out.sources[row.key] = std::move(*doc);
    }
  }
  return out;
}

}  // namespace pf
