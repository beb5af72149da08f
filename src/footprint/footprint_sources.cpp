#include "footprint/footprint_sources.h"

#include <filesystem>

#include "footprint/eagle_library.h"
#include "footprint/footprint_model.h"
#include "footprint/kicad_footprint.h"
#include "pcblib/pcblib.h"

namespace pf {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

Json emptyDocument() { return toJson(FootprintDocument{}); }

size_t alternatesCount(const Json& doc) {
  const Json* alternates = member(doc, "_alternates");
  return alternates && alternates->is_array() ? alternates->size() : 0;
}

std::string moduleName(const Json& doc) { return stringMember(doc, "module_name").value_or("?"); }

uint64_t padCount(const Json& doc) {
  const Json* count = member(doc, "pad_count");
  return count && count->is_number_unsigned() ? count->get<uint64_t>() : 0;
}

}  // namespace

std::optional<std::string> packageHint(const Json& spec) {
  if (auto kind = stringMember(spec, "package_kind")) return kind;
  if (auto package = stringMember(spec, "package")) return package->substr(0, package->find_first_of(" (-"));
  return std::nullopt;
}

Json datasheetStub(const std::string& mpn, const std::string& pdfPath) {
  Json stub = emptyDocument();
  stub["module_name"] = mpn + " (datasheet-derived)";
  stub["_source"] = "datasheet_pdf";
  stub["_stub"] = true;
  // "<MPN>" stays literal: the text names the file pattern, not this chip.
  stub["_stub_reason"] =
      "Datasheet-derived footprint pending — part-harvester should generate <MPN>.datasheet-fp.kicad_mod from "
      "the datasheet's mechanical drawing page (PDF text + vector + LLM-vision).";
  stub["_path"] = pdfPath;
  return stub;
}

Json altiumStub(const std::string& mpn, const std::string& kind, const std::string& error,
                const std::string& path) {
  Json stub = emptyDocument();
  stub["module_name"] = mpn + " (Altium " + kind + ")";
  stub["_source"] = "altium_pcblib";
  stub["_parse_error"] = error;
  stub["_path"] = path;
  return stub;
}

SourceAssembly assembleFootprintSources(const ChipLibraryDir& lib, const Json& spec, const Json& footprint) {
  SourceAssembly out;
  Json& sources = out.sources;
  auto note = [&out](std::string line, bool error = false) { out.findings.push_back({error, std::move(line)}); };
  const std::string& mpn = lib.mpn;

  // Every failed or partial read is that source's `_parse_error` and an
  // ERROR line; a source never vanishes or passes for whole without a word.
  auto parseProblem = [&note](const std::string& label, const std::string& path, const Json& doc) {
    if (auto problem = stringMember(doc, "_parse_error")) {
      note("  · " + label + ": " + path + ": " + *problem, true);
      return true;
    }
    return false;
  };
  auto failedStub = [](const std::string& source, const std::string& error, const std::string& path) {
    Json stub = emptyDocument();
    stub["_source"] = source;
    stub["_parse_error"] = error;
    stub["_path"] = path;
    return stub;
  };

  if (!footprint.is_null()) {
    sources["kicad"] = footprint;
    parseProblem("kicad", lib.file(mpn + ".kicad_mod").string(), footprint);
  }

  // KiCad re-exports first: when present they stand in for the native file.
  struct Export {
    const char* key;
    std::string file;
    const char* label;
  };
  const Export exports[] = {{"datasheet", mpn + ".datasheet-fp.kicad_mod", "datasheet-fp"},
                            {"fusion", mpn + "-from-fusion.kicad_mod", "fusion-fp (KiCad re-export)"},
                            {"altium", mpn + "-from-altium.kicad_mod", "altium-fp (KiCad re-export)"}};
  for (const auto& e : exports) {
    fs::path path = lib.file(e.file);
    if (!present(path)) continue;
    if (auto doc = readKicadFootprint(path)) {
      if (!parseProblem(e.label, path.string(), *doc)) note(std::string("  · ") + e.label + ": " + path.string());
      sources[e.key] = std::move(*doc);
    } else {
      note(std::string("  · ") + e.label + ": " + path.string() + ": " + doc.message(), true);
      sources[e.key] = failedStub("kicad_mod", doc.message(), path.string());
    }
  }

  if (fs::path lbr = lib.file(mpn + ".lbr"); present(lbr) && !sources.contains("fusion")) {
    std::optional<uint64_t> pins;
    if (const Json* count = member(spec, "pin_count"); count && count->is_number_unsigned())
      pins = count->get<uint64_t>();
    auto doc = readEagleLibrary(lbr, packageHint(spec), pins);
    if (!doc) {
      note("  · fusion: " + lbr.string() + ": " + doc.message(), true);
      sources["fusion"] = failedStub("eagle_lbr", doc.message(), lbr.string());
    } else if (parseProblem("fusion", lbr.string(), *doc)) {
      sources["fusion"] = std::move(*doc);
    } else {
      size_t n = alternatesCount(*doc);
      std::string name = moduleName(*doc);
      if (n > 0)
        note("  · fusion: parsed " + lbr.string() + " → picked '" + name + "' (best of " + std::to_string(n + 1) +
             " packages)");
      else
        note("  · fusion: parsed " + lbr.string() + " → '" + name + "'");
      sources["fusion"] = std::move(*doc);
    }
  }

  fs::path pcblib = lib.file(mpn + ".PcbLib"), intlib = lib.file(mpn + ".IntLib");
  if ((present(pcblib) || present(intlib)) && !sources.contains("altium")) {
    const bool isPcbLib = present(pcblib);
    const std::string kind = isPcbLib ? "PcbLib" : "IntLib";
    const fs::path& path = isPcbLib ? pcblib : intlib;
    if (auto doc = readPcbLib(path)) {
      size_t n = alternatesCount(*doc);
      std::string line = "  · altium (" + kind + "): parsed " + path.string() + " → '" + moduleName(*doc) + "' (" +
                         std::to_string(padCount(*doc)) + " pads";
      note(line + (n > 0 ? ", +" + std::to_string(n) + " alternates)" : ")"));
      sources["altium"] = std::move(*doc);
    } else {
      note("  · altium (" + kind + "): parse failed — " + doc.message(), true);
      sources["altium"] = altiumStub(mpn, kind, doc.message(), path.string());
    }
  }

  if (fs::path pdf = lib.file(mpn + ".pdf"); present(pdf) && !sources.contains("datasheet")) {
    sources["datasheet"] = datasheetStub(mpn, pdf.string());
    note("  · datasheet: " + pdf.string() + " (stub — PDF extraction pending)");
  }
  return out;
}

}  // namespace pf
