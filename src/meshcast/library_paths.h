// Mapping footprint-library URLs onto a KiCad library tree. Every name is
// confined to its tree: no "..", no absolute paths, no escape by symlink.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pf::meshcast {

struct LibraryRoots {
  std::filesystem::path footprints;  // holds <lib>.pretty/<fp>.kicad_mod
  std::filesystem::path models;      // holds <lib>.3dshapes/<fp>.step
};

// KICAD6_FOOTPRINT_DIR / KICAD6_3DMODEL_DIR, else the Debian locations.
LibraryRoots libraryRootsFromEnv();

struct LibraryFile {
  int status = 200;          // 200, 400 (refused name) or 404 (no such file)
  std::string message;       // short text for an error answer
  std::filesystem::path path;
  std::string contentType;
};

// True when the raw request target belongs to the library routes.
bool isLibraryTarget(std::string_view target);

// Resolves a raw (still percent-encoded) request target such as
// "/footprints/Package_SO.pretty/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod".
LibraryFile resolveLibraryTarget(const LibraryRoots& roots, std::string_view target);

}  // namespace pf::meshcast
