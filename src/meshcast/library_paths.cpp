/*
 * Turns a raw request target into a file in one of two directory trees, or into a 400 or 404
 * answer. The query is dropped and the rest split at literal slashes before the two segments are
 * decoded, so an encoded slash cannot add a level. After the name and suffix checks, canonical
 * paths are compared to catch symlinks that lead out of the tree.
 */
#include "meshcast/library_paths.h"

#include <cstdlib>
#include <vector>

#include "common/files.h"
#include "common/percent.h"

namespace pf::meshcast {

namespace fs = std::filesystem;

LibraryRoots libraryRootsFromEnv() {
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return fs::path(v && *v ? v : fallback);
  };
  return {env("KICAD6_FOOTPRINT_DIR", "/usr/share/kicad/footprints"),
          env("KICAD6_3DMODEL_DIR", "/usr/share/kicad/3dmodels")};
}

namespace {

std::string_view pathPart(std::string_view target) {
  size_t q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// Empty parts are kept: "a/" gives "a" and "", and "a//b" gives three parts.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    parts.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A decoded segment must name one entry inside its directory.
bool safeSegment(const std::string& seg) {
  return !seg.empty() && seg != "." && seg != ".." && seg.find('/') == std::string::npos &&
         seg.find('\0') == std::string::npos;
}

LibraryFile refused() { return {400, "bad library path", {}, {}}; }
LibraryFile missing(const std::string& what) { return {404, "not found: " + what, {}, {}}; }

// Both paths must exist, since canonical fails otherwise and a failure counts as outside.
bool isInside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  fs::path f = fs::canonical(file, ec);
  if (ec) return false;
  auto rs = r.native(), fstr = f.native();
  // The closing slash makes the prefix end at a directory boundary; without it, root "/lib/foo"
  // would accept "/lib/foobar/x".
  if (!rs.empty() && rs.back() != '/') rs.push_back('/');
  return fstr.size() > rs.size() && fstr.compare(0, rs.size(), rs) == 0;
}

}  // namespace

bool isLibraryTarget(std::string_view target) {
  return startsWith(target, "/footprints/") || startsWith(target, "/models/");
}

LibraryFile resolveLibraryTarget(const LibraryRoots& roots, std::string_view target) {
  std::string_view path = pathPart(target);
  bool footprint = startsWith(path, "/footprints/");
  if (!footprint && !startsWith(path, "/models/")) return missing(std::string(path));
  // 12 and 8 are the lengths of "/footprints/" and "/models/".
  std::string_view rest = path.substr(footprint ? 12 : 8);
  auto raw = splitSlash(rest);
  if (raw.size() != 2) return raw.size() > 2 ? refused() : missing(std::string(rest));
  std::string lib, file;
  {
    // A malformed escape is refused, never guessed at.
    auto a = percentDecode(raw[0]);
    auto b = percentDecode(raw[1]);
    if (a.malformed || b.malformed || !safeSegment(a.bytes) || !safeSegment(b.bytes)) return refused();
    lib = std::move(a.bytes);
    file = std::move(b.bytes);
  }
  fs::path root;
  std::string contentType;
  if (footprint) {
    if (!endsWith(file, ".kicad_mod")) return missing(lib + "/" + file);
    // The suffix is optional in the URL, so "/footprints/R/x.kicad_mod" and
    // "/footprints/R.pretty/x.kicad_mod" name the same file.
    if (!endsWith(lib, ".pretty")) lib += ".pretty";
    root = roots.footprints;
    contentType = "text/plain; charset=utf-8";
  } else {
    if (!endsWith(lib, ".3dshapes") || !endsWith(file, ".step")) return missing(lib + "/" + file);
    root = roots.models;
    contentType = "application/step";
  }
  // A name of only the suffix (".pretty", ".kicad_mod") is still confined by
  // the checks below, so it needs no rule of its own.
  fs::path candidate = root / lib / file;
  std::error_code ec;
  // This comes before isInside, which also fails on an absent file and would turn the 404 into a
  // 400.
  if (!fs::is_regular_file(candidate, ec)) return missing(lib + "/" + file);
  if (!isInside(root, candidate)) return refused();
  return {200, "", candidate, contentType};
}

}  // namespace pf::meshcast
