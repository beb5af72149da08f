#include "pcblib/pcblib.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "pcblib/altium_records.h"
#include "pcblib/cfb.h"

namespace pf {

namespace {

constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Small files are opened as if padded to 1 MiB with unused-sector bytes, so
// chains that run past a cut-short file still resolve.
constexpr size_t kMinContainerLen = 1u << 20;
// An embedded library inflating past this is a decompression bomb, not a library.
constexpr size_t kMaxEmbeddedLibrary = 64u << 20;
constexpr char kCompressedMarker = 0x02;

// What one file may yield in all. Many storages can name one shared sector
// chain as their Data stream, so a small file could otherwise make us read
// (and parse) the same megabytes thousands of times.
struct Budget {
  uint64_t bytes = 256ull << 20;
  uint64_t pads = 100000;
  bool exhausted = false;
};

bool hasMagic(std::string_view bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

bool isFootprintStorage(const CfbEntry& e) {
  if (e.kind() != CfbKind::Storage) return false;
  if (e.name == "FileVersionInfo" || e.name == "Library") return false;
  return e.name.empty() || e.name[0] != '\x01';
}

bool isEmbeddedLibraryStorage(const CfbEntry& e) {
  if (e.name.size() != 6) return false;
  std::string upper;
  for (char c : e.name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper == "PCBLIB";
}

// zlib inflate that gives up past `max_out` bytes.
Result<std::string> inflateBounded(std::string_view in, size_t max_out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail("inflate init failed");
  std::string out;
  char buf[64 * 1024];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > max_out) rc = Z_MEM_ERROR;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("inflate failed");
  return out;
}

Result<CfbFile> openLibrary(std::string bytes) {
  if (!hasMagic(bytes)) return fail("not an OLE2 compound document (bad magic)");
  auto file = openCfb(std::move(bytes), kMinContainerLen);
  if (!file) return fail("open OLE2: " + file.message());
  return file;
}

void collectFootprints(const CfbFile& file, bool unpack_embedded, Budget& budget, std::vector<FootprintDocument>& docs);

// Real .IntLib files keep each PCB library in a stream of the `PCBLib`
// storage: one byte 0x02, then zlib data holding a complete PcbLib. Nested
// libraries are not unpacked again.
bool spend(Budget& budget, uint64_t bytes) {
  if (budget.exhausted || bytes > budget.bytes) {
    budget.exhausted = true;
    return false;
  }
  budget.bytes -= bytes;
  return true;
}

void collectEmbeddedLibraries(const CfbFile& file, uint32_t storage_id, Budget& budget, std::vector<FootprintDocument>& docs) {
  for (uint32_t id : cfbChildren(file, storage_id)) {
    if (!spend(budget, file.entries[id].size)) return;
    auto packed = cfbReadStream(file, id);
    if (!packed || packed->empty() || (*packed)[0] != kCompressedMarker) continue;
    auto bytes = inflateBounded(std::string_view(*packed).substr(1), kMaxEmbeddedLibrary);
    if (!bytes || !spend(budget, bytes->size())) continue;
    auto library = openLibrary(std::move(*bytes));
    if (!library) continue;
    collectFootprints(*library, false, budget, docs);
  }
}

void collectFootprints(const CfbFile& file, bool unpack_embedded, Budget& budget, std::vector<FootprintDocument>& docs) {
  for (uint32_t id : cfbChildren(file, 0)) {
    if (budget.exhausted) return;
    const CfbEntry& storage = file.entries[id];
    if (!isFootprintStorage(storage)) continue;
    auto data_id = cfbFindChild(file, id, "Data");
    if (!data_id) {
      if (unpack_embedded && isEmbeddedLibraryStorage(storage)) collectEmbeddedLibraries(file, id, budget, docs);
      continue;
    }
    if (!spend(budget, file.entries[*data_id].size)) return;
    auto data = cfbReadStream(file, *data_id);
    if (!data) continue;
    FootprintDocument doc = parseFootprintData(*data, storage.name);
    const uint64_t pads = doc.pads.size();
    if (pads > budget.pads) {
      budget.exhausted = true;
      return;
    }
    budget.pads -= pads;
    docs.push_back(std::move(doc));
  }
}

}  // namespace

Result<FootprintDocument> parsePcbLib(std::string bytes) {
  auto file = openLibrary(std::move(bytes));
  if (!file) return file.error();
  const auto root = cfbChildren(*file, 0);
  if (std::none_of(root.begin(), root.end(), [&](uint32_t id) { return isFootprintStorage(file->entries[id]); }))
    return fail("no footprint storages found in PcbLib");

  std::vector<FootprintDocument> docs;
  Budget budget;
  collectFootprints(*file, true, budget, docs);
  if (budget.exhausted) return fail("PcbLib yields more than 256 MiB of streams or 100000 pads");
  if (docs.empty()) return fail("no parseable footprints in PcbLib");

  std::stable_sort(docs.begin(), docs.end(), [](const FootprintDocument& a, const FootprintDocument& b) {
    return a.pads.size() > b.pads.size();
  });
  FootprintDocument result = std::move(docs.front());
  result.source = "altium_pcblib";
  for (size_t i = 1; i < docs.size(); ++i) result.alternates.push_back(std::move(docs[i]));
  return result;
}

Result<FootprintDocument> readPcbLib(const std::filesystem::path& path, const FootprintHints&) {
  auto bytes = readChipFile(path);
  if (!bytes) return fail("read .PcbLib: " + path.string());
  return parsePcbLib(std::move(*bytes));
}

}  // namespace pf
