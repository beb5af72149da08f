/*
 * Finds and reads the files of one chip by names built from its MPN. resolveChipLibraryDir yields
 * the ChipLibraryDir that the finders and loaders take, while chipPaths accepts a directory and
 * MPN on their own. Nothing is cached here, so results follow the disk as it is at the call.
 * Optional files that are missing are left out or come back as null or nullopt; failures that
 * matter to the caller travel as a Result or as a parse error in the document.
 */
#include "footprint/chip_library.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "common/files.h"
#include "footprint/kicad_footprint.h"
#include "footprint/reader_text.h"

namespace pf {

namespace fs = std::filesystem;

// Only joins the two; the file need not exist.
fs::path ChipLibraryDir::file(std::string_view name) const { return fs::path(dir) / std::string(name); }

// The keys become the JSON keys in chipPaths, which drops entries whose file is absent. "step" and
// "step_alt" differ only in the case of the extension.
std::vector<std::pair<std::string, std::string>> chipPathTable(const std::string& mpn) {
  return {{"step", mpn + ".step"},
          {"step_alt", mpn + ".STEP"},
          {"kicad_mod", mpn + ".kicad_mod"},
          {"kicad_sym", mpn + ".kicad_sym"},
          {"eagle_lbr", mpn + ".lbr"},
          {"altium_pcblib", mpn + ".PcbLib"},
          {"altium_intlib", mpn + ".IntLib"},
          {"datasheet", mpn + ".pdf"},
          {"info_json", "info.json"},
          {"pinforge_step", mpn + ".pinforge.step"},
          {"pinforge_glb", mpn + ".pinforge.glb"},
          {"pinforge_json", mpn + ".pinforge.json"},
          {"docmine_result", mpn + "-extraction.result.json"},
          {"docmine_svg", mpn + "-footprint.authoritative.svg"}};
}

namespace {

bool present(const fs::path& p) {
  // The error_code overload makes a path that cannot be examined count as absent instead of
  // throwing.
  std::error_code ec;
  return fs::exists(p, ec);
}

// The directory's own name: trailing "/" and "/." steps do not count, and
// ".", ".." or the root have no name of their own.
std::optional<std::string> lastComponent(std::string path) {
  // Loops because removing "/." can expose more slashes: "/lib/X/./" becomes "/lib/X/.", then
  // "/lib/X", giving "X". The root shrinks to an empty string and so has no name.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.size() >= 2 && endsWith(path, "/.")) {
      path.resize(path.size() - 2);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

bool isStepName(const std::string& name) {
  auto dot = name.rfind('.');
  // A name such as ".step" has nothing before its dot and does not count as a STEP file.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = toLower(std::string_view(name).substr(dot + 1));
  return ext == "step" || ext == "stp";
}

}  // namespace

std::string stepFileStem(std::string_view fileName) {
  std::string s(fileName);
  // One extension goes per pass, and the lower-case copy serves only the comparison, so the stem
  // keeps its own case.
  while (true) {
    const std::string lower = toLower(s);
    if (endsWith(lower, ".step")) s.resize(s.size() - 5);
    else if (endsWith(lower, ".stp")) s.resize(s.size() - 4);
    else return s;
  }
}

Result<ChipLibraryDir> resolveChipLibraryDir(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("not a directory: " + dir);
  auto name = lastComponent(dir);
  // A name that is not valid UTF-8 gets the same message as a path without a name, such as "/".
  if (!name || !isValidUtf8(*name)) return fail("can't derive MPN from dir: " + dir);
  return ChipLibraryDir{dir, *name};
}

namespace {

// A directory that happens to carry the name is no model. Anything else is
// taken, so that a device or FIFO in its place is refused by name when read.
bool isCandidate(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

// Our own baked output is never the chip's model.
bool isOurOutput(const std::string& name) { return endsWith(toLower(name), ".pinforge.step"); }

}  // namespace

// The four exact names are tried before the directory is opened, so a model named after the MPN
// wins over whatever else the listing holds.
Result<fs::path> findChipStep(const ChipLibraryDir& lib) {
  for (const char* ext : {".step", ".STEP", ".stp", ".STP"})
    if (fs::path p = lib.file(lib.mpn + ext); isCandidate(p)) return p;
  // readdir rather than directory_iterator: the first match in the system's
  // own listing order wins, and its errors keep their two distinct texts.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(lib.dir.c_str()), ::closedir);
  if (!handle) return fail("read dir: " + systemErrorText(errno));
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail("dir entry: " + systemErrorText(errno));
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // "X.pinforge.step" passes the extension test, so it needs its own exclusion. The directory
    // test comes last since it touches the disk.
    if (isStepName(name) && !isOurOutput(name) && isCandidate(lib.file(name))) return lib.file(name);
  }
  return fail("no .step in " + lib.dir);
}

std::vector<std::string> chipLoadingLines(const ChipLibraryDir& lib) {
  std::vector<std::string> lines{"loading " + lib.mpn + " from " + lib.dir};
  const std::pair<const char*, std::string> files[] = {
      {"footprint", lib.mpn + ".kicad_mod"}, {"datasheet", lib.mpn + ".pdf"}, {"info.json", "info.json"}};
  for (const auto& [label, name] : files)
    if (fs::path p = lib.file(name); present(p)) lines.push_back(std::string("  · ") + label + ": " + p.string());
  return lines;
}

// A missing, unreadable or malformed file all give null here; readManifestFile is the one to use
// when the difference matters.
Json loadChipManifest(const ChipLibraryDir& lib) {
  auto text = readFile(lib.file("info.json"));
  if (!text) return nullptr;
  auto parsed = parseJson(*text);
  return parsed ? *parsed : Json(nullptr);
}

Result<std::optional<Json>> readManifestFile(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a file that is there and
  // ends in a read error rather than passing for no manifest.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<Json>();
  auto text = readChipFile(file);
  if (!text) return fail("cannot read " + file.string() + ": " + text.message());
  auto parsed = parseJsonExplained(*text);
  if (!parsed) return fail(file.string() + " is not valid JSON: " + parsed.message());
  // Valid JSON such as an array or a number is still refused, so callers can look up keys without
  // checking the type.
  if (!parsed->is_object()) return fail(file.string() + " is not a JSON object");
  return std::optional<Json>(std::move(*parsed));
}

Result<std::optional<Json>> readChipManifest(const ChipLibraryDir& lib) { return readManifestFile(lib.file("info.json")); }

std::optional<FootprintDocument> loadChipFootprint(const ChipLibraryDir& lib) {
  fs::path path = lib.file(lib.mpn + ".kicad_mod");
  if (!present(path)) return std::nullopt;
  auto doc = readKicadFootprint(path);
  if (doc) return std::move(*doc);
  // A footprint that is there but unreadable is reported, not left out.
  FootprintDocument stub;
  // The caller can tell this stub from a good footprint by parse_error; path is filled in so that
  // the broken file can be named.
  stub.parse_error = doc.message();
  stub.path = path.string();
  return stub;
}

Json chipPaths(const std::optional<std::string>& libraryDir, const std::string& mpn,
               const std::optional<std::string>& step) {
  Json out = Json::object();
  if (libraryDir) {
    // The table gives names relative to the directory, and a key appears only when its file
    // exists.
    for (const auto& [key, name] : chipPathTable(mpn))
      if (fs::path p = fs::path(*libraryDir) / name; present(p)) out[key] = p.string();
    out["dir"] = *libraryDir;
  }
  // Has to follow the table loop to override it: a model found by the scan as "body.stp" replaces
  // any "step" entry. It also applies when no directory is known.
  if (step) out["step"] = *step;
  return out;
}

Status writeLastLibrary(const std::string& dir, const fs::path& file) { return writeFileAtomic(file, dir); }

}  // namespace pf
