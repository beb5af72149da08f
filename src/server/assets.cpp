/*
 * Serves the web page's files and the viewer bundle from one blob linked into the program. Lookups
 * go through a record table giving each file's offset, sizes and compression flag. Page files are
 * handed out as views of their stored bytes, compressed or not, with the flag alongside. Viewer
 * files are instead inflated on first request and kept in memory for later ones.
 */
#include "server/assets.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/compress.h"
#include "common/files.h"

extern "C" const char pf_asset_blob[];

namespace pf::server {

namespace {

const AssetRecord* findRecord(std::string_view name) {
  const AssetRecord* begin = kAssetRecords;
  const AssetRecord* end = kAssetRecords + kAssetCount;
  // The binary search needs kAssetRecords sorted by name in byte order. It yields the first name
  // not less than the one sought, hence the equality check after it.
  auto it = std::lower_bound(begin, end, name,
                             [](const AssetRecord& r, std::string_view n) { return std::string_view(r.name) < n; });
  if (it == end || std::string_view(it->name) != name) return nullptr;
  return it;
}

std::string_view storedBytes(const AssetRecord& r) { return {pf_asset_blob + r.offset, r.stored_size}; }

// A once_flag can be neither copied nor moved, so the slots live in a fixed array that never
// grows.
struct InflatedSlot {
  std::once_flag once;
  std::string bytes;
};

}  // namespace

namespace {

struct PageFile {
  const char* url;
  const char* file;
  const char* type;
};

// Several URLs may share a file: "/" and "/index.html" give the same page, and "/favicon.ico"
// answers with the SVG.
const PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/narvo.css", "narvo.css", "text/css; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    {"/favicon.ico", "favicon.svg", "image/svg+xml"},
    {"/earcut.min.js", "earcut.min.js", "application/javascript; charset=utf-8"},
    {"/pinforge-overlay.js", "pinforge-overlay.js", "application/javascript; charset=utf-8"},
};

const PageFile* findPageFile(std::string_view url_path) {
  for (const auto& f : kPageFiles)
    if (url_path == f.url) return &f;
  return nullptr;
}

}  // namespace

std::optional<EmbeddedAsset> findPageAsset(std::string_view url_path) {
  const PageFile* f = findPageFile(url_path);
  if (f == nullptr) return std::nullopt;
  const AssetRecord* rec = findRecord(f->file);
  if (rec == nullptr) return std::nullopt;
  return EmbeddedAsset{f->url, f->type, storedBytes(*rec), rec->compressed};
}

bool isPageAssetPath(std::string_view url_path) { return findPageFile(url_path) != nullptr; }

// The returned pointer stays valid until the program exits, because a slot is filled once and not
// changed afterwards. Null means an empty or unknown name.
const std::string* viewerBundleFile(std::string_view name) {
  std::string key = "viewer/" + std::string(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (name.empty()) return nullptr;
  const AssetRecord* rec = findRecord(key);
  if (rec == nullptr) return nullptr;
  // One slot per table entry; once_flag makes concurrent first requests inflate once.
  static std::unique_ptr<InflatedSlot[]> slots(new InflatedSlot[kAssetCount]);
  // The record's distance from the table start is its slot index, so slots must have kAssetCount
  // entries.
  InflatedSlot& slot = slots[static_cast<size_t>(rec - kAssetRecords)];
  std::call_once(slot.once, [&] {
    if (!rec->compressed) {
      slot.bytes.assign(storedBytes(*rec));
      return;
    }
    auto inflated = zlibInflate(storedBytes(*rec), false, rec->raw_size);
    // A failed inflation leaves an empty string, which later calls get too, as call_once does not
    // run again.
    slot.bytes = inflated ? std::move(*inflated) : std::string();
  });
  return &slot.bytes;
}

std::string_view viewerContentType(std::string_view path) {
  if (endsWith(path, ".js")) return "application/javascript; charset=utf-8";
  if (endsWith(path, ".css")) return "text/css; charset=utf-8";
  // Browsers compile WebAssembly while it streams in only when it is labelled as such.
  if (endsWith(path, ".wasm")) return "application/wasm";
  return "application/octet-stream";
}

// The stored bytes are searched as they are, so index.html has to be stored uncompressed for the
// marker to be found. If the page is absent, the result is empty.
std::string indexPageHtml() {
  auto page = findPageAsset("/index.html");
  std::string html = page ? std::string(page->bytes) : std::string();
  static const std::string marker = "</body>";
  // Ends with the marker it replaces, so the body is still closed. The overlay script is deferred
  // and therefore runs after earcut.
  static const std::string injection =
      "<script src=\"earcut.min.js\"></script>\n<script src=\"pinforge-overlay.js\" defer></script>\n</body>";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = html.find(marker, pos);
    if (hit == std::string::npos) break;
    out.append(html, pos, hit - pos);
    out += injection;
    // Continues after the marker in the source text, so the inserted "</body>" is not matched
    // again.
    pos = hit + marker.size();
  }
  out.append(html, pos);
  return out;
}

}  // namespace pf::server
