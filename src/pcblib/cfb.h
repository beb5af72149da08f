// Compound-file (MS-CFB, "OLE2 structured storage") reader for files held in
// memory. Altium keeps its libraries in this container. Every walk over
// sector chains and the directory tree is bounded, so a hostile file ends in
// an error text, never in a crash or an endless loop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pf {

enum class CfbKind : uint8_t { Unallocated = 0, Storage = 1, Stream = 2, Root = 5 };

// One directory entry. Ids index CfbFile::entries; id 0 is the root.
struct CfbEntry {
  std::string name;  // UTF-8
  uint8_t type = 0;  // raw object type; see CfbKind
  uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;  // no entry
  uint32_t start_sector = 0;
  uint64_t size = 0;

  CfbKind kind() const { return static_cast<CfbKind>(type); }
};

struct CfbFile {
  std::string bytes;               // the file, up to its last whole sector; sectors past it read as 0xFF
  uint32_t sector_len = 512;       // 512 (version 3) or 4096 (version 4)
  uint32_t sector_count = 0;       // sectors after the header, a partial last one included
  std::vector<uint32_t> fat;       // next sector of each sector
  std::vector<uint32_t> minifat;   // next mini sector of each mini sector
  std::vector<uint32_t> mini_stream_sectors;  // regular sectors holding the mini stream, in order
  uint64_t mini_stream_len = 0;
  std::vector<CfbEntry> entries;
};

inline constexpr uint32_t kCfbNoStream = 0xFFFFFFFF;

// Validates header, DIFAT, FAT, directory, MiniFAT and mini stream. A file
// shorter than `padded_len` is read as if extended with 0xFF bytes (unused
// sector ids) to that length, without holding the padding in memory.
Result<CfbFile> openCfb(std::string bytes, size_t padded_len = 0);

// The children of a storage (or the root, id 0), in directory order.
std::vector<uint32_t> cfbChildren(const CfbFile& file, uint32_t storage_id = 0);

// The child called `name` (exact match first, then ASCII case-insensitive,
// as compound-file names compare).
std::optional<uint32_t> cfbFindChild(const CfbFile& file, uint32_t storage_id, std::string_view name);

// Reads a stream entry to its end.
Result<std::string> cfbReadStream(const CfbFile& file, uint32_t entry_id);

// Reads "/storage/.../stream". Errors: "No such stream: <path>",
// "Not a stream: <path>", or a chain fault.
Result<std::string> cfbReadStream(const CfbFile& file, std::string_view path);

}  // namespace pf
