// Files carried inside the executable: the page, its style sheet, icon,
// earcut, the overlay script, and the 3D viewer bundle under "viewer/".
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pf::server {

// One entry of the generated, name-sorted table.
struct AssetRecord {
  const char* name;  // path relative to the web build output, e.g. "viewer/style.css"
  size_t offset;     // into the linked blob
  size_t stored_size;
  size_t raw_size;
  bool compressed;  // deflated (zlib)
};

extern const AssetRecord kAssetRecords[];
extern const size_t kAssetCount;

struct EmbeddedAsset {
  std::string_view url_path;
  std::string_view content_type;
  std::string_view bytes;
  bool compressed = false;
};

// Top-level page files by URL path ("/", "/index.html", "/narvo.css", …).
std::optional<EmbeddedAsset> findPageAsset(std::string_view url_path);

// Whether `url_path` names one of the page's own files (the list above), carried or not.
bool isPageAssetPath(std::string_view url_path);

// One file of the viewer bundle by name (backslashes read as slashes),
// inflated at most once per process; nullptr when not in the bundle.
const std::string* viewerBundleFile(std::string_view name);

// Content type for a viewer file from the requested path's suffix.
std::string_view viewerContentType(std::string_view path);

// The page with the earcut and overlay script tags placed before every "</body>".
std::string indexPageHtml();

}  // namespace pf::server
