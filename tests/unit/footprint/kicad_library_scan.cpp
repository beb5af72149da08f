// Runs the KiCad reader over a whole footprint library (by default the
// installed /usr/share/kicad/footprints) and says which files it cannot read
// and why. Not a test: the library is not part of a fresh clone.
//
//   kicad_library_scan [DIR] [--list]
//
// --list prints one line per footprint: library/name, pad count, the pin-1
// pairing (kind and centre, or "-") and the model placement when it is not
// the identity, so two builds can be compared with diff.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "footprint/kicad_footprint.h"
#include "footprint/model_placement.h"
#include "support/footprint_json.h"

namespace fs = std::filesystem;

namespace {

std::string num(const pf::Json& v) {
  if (!v.is_number()) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v.get<double>());
  return buf;
}

std::string pin1Text(const pf::Json& doc) {
  const pf::Json* p = pf::member(doc, "pin1_silk");
  if (!p || !p->value("found", false)) return "-";
  const pf::Json& c = (*p)["center"];
  return (*p)["marker"].value("kind", "?") + "@" + num(c[0]) + "," + num(c[1]);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = "/usr/share/kicad/footprints";
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") list = true;
    else root = a;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file() && e.path().extension() == ".kicad_mod") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no .kicad_mod files under %s\n", root.c_str());
    return 2;
  }

  std::map<std::string, size_t> failures;  // reason -> count
  std::vector<std::string> failed;
  size_t withPin1 = 0, withModel = 0, placed = 0, noPads = 0;
  std::map<std::string, size_t> pin1Kinds;
  for (const auto& path : files) {
    const std::string name = path.parent_path().stem().string() + "/" + path.stem().string();
    auto doc = ::test::asJson(pf::readKicadFootprint(path));
    std::string reason;
    if (!doc) reason = doc.message();
    else if (auto e = pf::stringMember(*doc, "_parse_error")) reason = *e;
    if (!reason.empty()) {
      // Counts and pad numbers vary per file; the kind of failure is what is counted.
      std::string kind = reason.substr(0, reason.find(';'));
      ++failures[kind];
      failed.push_back(name + ": " + reason);
      if (list) std::printf("%s\tFAILED\t%s\n", name.c_str(), reason.c_str());
      continue;
    }
    const size_t pads = (*doc)["pad_count"].get<size_t>();
    noPads += pads == 0;
    std::string pin1 = pin1Text(*doc);
    if (pin1 != "-") {
      ++withPin1;
      ++pin1Kinds[pin1.substr(0, pin1.find('@'))];
    }
    std::string placement;
    if (auto m = pf::modelPlacementOf(*doc)) {
      ++withModel;
      if (!pf::isIdentityPlacement(*m)) {
        ++placed;
        const pf::Json& j = (*doc)["model"];
        for (const char* k : {"offset_mm", "scale", "rotate_deg"})
          placement += std::string(" ") + k + "=" + num(j[k][0]) + "," + num(j[k][1]) + "," + num(j[k][2]);
      }
    }
    if (list) std::printf("%s\t%zu\t%s\t%s\n", name.c_str(), pads, pin1.c_str(), placement.c_str());
  }

  std::FILE* out = list ? stderr : stdout;
  std::fprintf(out, "%zu footprints, %zu unreadable\n", files.size(), failed.size());
  for (const auto& [kind, n] : failures) std::fprintf(out, "  %zu × %s\n", n, kind.c_str());
  for (const auto& f : failed) std::fprintf(out, "    %s\n", f.c_str());
  std::fprintf(out, "%zu without pads, %zu with a silkscreen pin-1 marker (", noPads, withPin1);
  bool first = true;
  for (const auto& [kind, n] : pin1Kinds) {
    std::fprintf(out, "%s%s %zu", first ? "" : ", ", kind.c_str(), n);
    first = false;
  }
  std::fprintf(out, "), %zu with a model entry, %zu of them placed (offset, turn or scale)\n", withModel, placed);
  return failed.empty() ? 0 : 1;
}
