/*
 * Opens an in-memory compound file, checks its tables and serves its directory tree and stream
 * contents. openCfb works in dependency order: the header gives the DIFAT, the DIFAT locates the
 * FAT, and the FAT chains together the directory, the mini stream and the MiniFAT. The resulting
 * CfbFile is the state that the lookup and read functions share. They take it as const and rely on
 * the bounds set up here. A path read descends by child lookup to an entry id, then follows that
 * entry's chain through the FAT or, for short streams, the MiniFAT.
 */
#include "pcblib/cfb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pf {

namespace {

// Ids up to this value name real sectors; the values above it are markers such as end of chain and
// free, so they must never be used as an index.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr size_t kHeaderLen = 512;
constexpr uint32_t kMiniSectorLen = 64;
constexpr uint16_t kMiniSectorShift = 6;
// Streams shorter than this live in 64-byte mini sectors inside the mini stream; a stream of
// exactly 4096 bytes already uses regular sectors.
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr size_t kDirEntryLen = 128;
constexpr size_t kHeaderDifatEntries = 109;
constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The casts to unsigned char stop bytes of 0x80 and above from being sign-extended into the high
// bits. No bounds check is made here, so the caller must ensure that off + 1 lies within the view.
uint16_t le16(std::string_view b, size_t off) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) |
                               static_cast<unsigned char>(b[off + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t off) {
  return static_cast<uint32_t>(le16(b, off)) | static_cast<uint32_t>(le16(b, off + 2)) << 16;
}

uint64_t le64(std::string_view b, size_t off) {
  return static_cast<uint64_t>(le32(b, off)) | static_cast<uint64_t>(le32(b, off + 4)) << 32;
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// The header fills the first sector-sized slot, hence the + 1: with 512-byte sectors, id 2 starts
// at byte 1536. The returned view points into f.bytes or the static padding, so it must not
// outlive or span a change to f.bytes. The padding is 4096 bytes long because that is the largest
// sector length openCfb accepts.
std::string_view sector(const CfbFile& f, uint32_t id) {
  // Callers check id < sector_count. Sectors past the stored bytes are padding.
  static const std::string padding(4096, '\xFF');
  const size_t off = (static_cast<size_t>(id) + 1) * f.sector_len;
  if (off >= f.bytes.size()) return std::string_view(padding).substr(0, f.sector_len);
  return std::string_view(f.bytes).substr(off, f.sector_len);
}

// Follows a FAT or MiniFAT chain for at most `max_len` links. A revisited
// sector ends the walk with an error, so a cyclic table cannot loop.
Result<std::vector<uint32_t>> followChain(const std::vector<uint32_t>& table, uint32_t start,
                                          uint64_t max_len, bool mini) {
  std::vector<uint32_t> ids;
  std::vector<bool> seen(table.size(), false);
  uint32_t cur = start;
  // Reaching max_len ends the walk without error even if the table links further, and a chain that
  // ends sooner returns fewer ids, so callers must not assume they got max_len of them. A start of
  // kEndOfChain gives an empty list.
  while (cur != kEndOfChain && ids.size() < max_len) {
    if (cur >= table.size()) return fail("invalid sector id");
    if (seen[cur])
      return fail(std::string(mini ? "Minichain" : "Chain") + " contained duplicate sector id " +
                  std::to_string(cur));
    seen[cur] = true;
    ids.push_back(cur);
    uint32_t next = table[cur];
    // The link is checked even when max_len is about to stop the walk, so a bad link out of the
    // last wanted sector still fails the read.
    if (next != kEndOfChain && (next > kMaxRegularSector || next >= table.size()))
      return fail("next_id (" + std::to_string(next) + ") is invalid");
    cur = next;
  }
  return ids;
}

// Surrogate pairs are joined before encoding: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as the four bytes F0 9F 98 80. A lone surrogate is an error, because it has no
// valid UTF-8 form.
Result<std::string> decodeUtf16Name(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    uint32_t cp = le16(raw, i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate at the very end of the name has no partner to read; the 0 used instead
      // falls outside the low range and is rejected by the next check.
      uint32_t lo = i + 3 < raw.size() ? le16(raw, i + 2) : 0;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("Malformed directory entry (name not valid UTF-16)");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail("Malformed directory entry (name not valid UTF-16)");
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Decodes one 128-byte slot; raw must be that long, since the fields are read at fixed offsets up
// to byte 127. The sibling and child ids are copied unchecked, and validateTree tests those that
// can be reached from the root.
Result<CfbEntry> parseEntry(std::string_view raw, bool version3) {
  CfbEntry e;
  e.type = static_cast<uint8_t>(raw[66]);
  if (e.type == static_cast<uint8_t>(CfbKind::Unallocated)) return e;  // unused slot: content is noise
  uint16_t name_len = le16(raw, 64);
  // The name field is 64 bytes long. With this limit and the even-length check below, a nonzero
  // length is at least 2, so subtracting the NUL cannot wrap. "Data" is stored with length 10, of
  // which 8 bytes are decoded.
  if (name_len > 64)
    return fail("Malformed directory entry (name length too large: " + std::to_string(name_len) + ")");
  if (name_len % 2 != 0)
    return fail("Malformed directory entry (odd name length: " + std::to_string(name_len) + ")");
  // The stored length counts the terminating NUL.
  auto name = decodeUtf16Name(raw.substr(0, name_len > 0 ? name_len - 2 : 0));
  if (!name) return name.error();
  e.name = std::move(*name);
  e.left = le32(raw, 68);
  e.right = le32(raw, 72);
  // Streams have no children; some writers leave junk in the field.
  e.child = e.kind() == CfbKind::Stream ? kCfbNoStream : le32(raw, 76);
  e.start_sector = le32(raw, 116);
  e.size = le64(raw, 120);
  // Version 3 sizes are 32-bit; old writers leave garbage in the high half.
  if (version3) e.size &= 0xFFFFFFFFu;
  return e;
}

// Walks everything reachable from entry 0 with an explicit stack, so a deep tree cannot exhaust
// the call stack. Slots that nothing links to are not examined.
Status validateTree(const CfbFile& f) {
  if (f.entries.empty() || f.entries[0].kind() != CfbKind::Root)
    return fail("Malformed directory (root entry is missing)");
  const size_t n = f.entries.size();
  std::vector<bool> visited(n, false);
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    // Each entry may be reached by one link only. Two parents sharing an entry are therefore
    // reported as a loop too, even where no cycle exists.
    if (visited[id]) return fail("Malformed directory (loop in tree)");
    visited[id] = true;
    const CfbEntry& e = f.entries[id];
    // An unallocated slot that something links to fails here with type 0, and so does a second
    // root entry.
    if (id != 0 && e.kind() != CfbKind::Storage && e.kind() != CfbKind::Stream)
      return fail("non-root entry with object type " + std::to_string(e.type));
    const std::pair<uint32_t, const char*> links[] = {
        {e.left, "left sibling"}, {e.right, "right sibling"}, {e.child, "child"}};
    for (const auto& [link, what] : links) {
      if (link == kCfbNoStream) continue;
      // Testing the range before the push is what makes the unchecked visited[id] and
      // f.entries[id] above valid.
      if (link >= n)
        return fail(std::string("Malformed directory (") + what + " index is " + std::to_string(link) +
                    ", but directory entry count is " + std::to_string(n) + ")");
      stack.push_back(link);
    }
  }
  return okStatus();
}

// Folds only a to z; bytes of non-ASCII UTF-8 characters must match exactly.
bool asciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<CfbFile> openCfb(std::string bytes, size_t padded_len) {
  CfbFile f;
  // This is the logical length, padding included, and the sector count below comes from it. An id
  // beyond the stored bytes but within the padding is thus in range and reads as 0xFF.
  const size_t len = std::max(bytes.size(), padded_len);
  // Header fields past a short file read as padding.
  if (bytes.size() < kHeaderLen && len >= kHeaderLen) bytes.resize(kHeaderLen, '\xFF');
  if (len < kHeaderLen) return fail("Invalid CFB file (" + std::to_string(len) + " bytes is too small)");
  std::string_view h(bytes);
  if (std::memcmp(h.data(), kMagic, sizeof kMagic) != 0) return fail("Invalid CFB file (wrong magic number)");
  // The version is only meaningful once the byte order is known.
  const uint16_t version = le16(h, 26);
  const uint16_t bom = le16(h, 28);
  if (bom != kByteOrderMark)
    return fail("Invalid CFB byte order mark (expected 0x" + hex(kByteOrderMark, 4) + ", found 0x" +
                hex(bom, 4) + ")");
  if (version != 3 && version != 4) return fail("CFB version " + std::to_string(version) + " is not supported");
  // The shift is the base-2 logarithm of the sector length: 9 gives 512 bytes and 12 gives 4096.
  const uint16_t want_shift = version == 3 ? 9 : 12;
  const uint16_t sector_shift = le16(h, 30);
  if (sector_shift != want_shift)
    return fail("Incorrect sector shift for CFB version " + std::to_string(version) + " (expected " +
                std::to_string(want_shift) + ", found " + std::to_string(sector_shift) + ")");
  const uint16_t mini_shift = le16(h, 32);
  if (mini_shift != kMiniSectorShift)
    return fail("Incorrect mini sector shift (expected " + std::to_string(kMiniSectorShift) + ", found " +
                std::to_string(mini_shift) + ")");
  const uint32_t first_dir_sector = le32(h, 48);
  const uint32_t cutoff = le32(h, 56);
  if (cutoff != kMiniStreamCutoff)
    return fail("Incorrect mini stream cutoff (expected " + std::to_string(kMiniStreamCutoff) + ", found " +
                std::to_string(cutoff) + ")");
  const uint32_t first_minifat_sector = le32(h, 60);
  uint32_t first_difat_sector = le32(h, 68);
  // Some writers end an empty DIFAT chain with FREESECT instead of ENDOFCHAIN.
  if (first_difat_sector == kFreeSector) first_difat_sector = kEndOfChain;

  std::vector<uint32_t> difat;
  // The 109 slots run from byte 76 to the end of the 512-byte header. The first free slot ends the
  // list here, whereas free slots inside DIFAT sectors are kept for now and skipped when the FAT
  // is built.
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    uint32_t id = le32(h, 76 + 4 * i);
    if (id == kFreeSector) break;
    if (id > kMaxRegularSector) return fail("Initial DIFAT array refers to invalid sector index 0x" + hex(id, 8));
    difat.push_back(id);
  }

  f.sector_len = 1u << sector_shift;
  if (len > (static_cast<uint64_t>(kMaxRegularSector) + 1) * f.sector_len)
    return fail("Invalid CFB file (" + std::to_string(len) + " bytes is too large)");
  if (len < f.sector_len)
    return fail("Invalid CFB file (length of " + std::to_string(len) + " < sector length of " +
                std::to_string(f.sector_len) + ")");
  // A partial last sector still counts; complete it so every sector view is
  // whole: with zeros at the real end of the file, else with padding.
  f.bytes = std::move(bytes);
  if (const size_t tail = f.bytes.size() % f.sector_len; tail != 0)
    f.bytes.resize(f.bytes.size() + f.sector_len - tail, f.bytes.size() < len ? '\xFF' : '\0');
  // Rounds up, then takes off the slot used by the header: 1 MiB with 512-byte sectors gives 2048
  // - 1 = 2047 sectors, with ids 0 to 2046.
  f.sector_count = static_cast<uint32_t>((len + f.sector_len - 1) / f.sector_len - 1);
  const uint32_t n = f.sector_count;
  const size_t ids_per_sector = f.sector_len / 4;

  // DIFAT chain: each sector lists FAT sectors, its last slot links onward.
  std::vector<bool> seen(n, false);
  for (uint32_t cur = first_difat_sector; cur != kEndOfChain && cur != kFreeSector;) {
    if (cur > kMaxRegularSector) return fail("DIFAT chain includes invalid sector index " + std::to_string(cur));
    if (cur >= n)
      return fail("DIFAT chain includes sector index " + std::to_string(cur) + ", but sector count is only " +
                  std::to_string(n));
    if (seen[cur]) return fail("DIFAT chain includes duplicate sector index " + std::to_string(cur));
    seen[cur] = true;
    std::string_view s = sector(f, cur);
    // With 512-byte sectors this reads 127 FAT sector ids, and the 128th slot, at byte 508, holds
    // the link to the next DIFAT sector. A sector that lies wholly in the padding reads as all
    // free and so ends the chain.
    for (size_t i = 0; i + 1 < ids_per_sector; ++i) {
      uint32_t id = le32(s, 4 * i);
      if (id != kFreeSector && id > kMaxRegularSector)
        return fail("DIFAT refers to invalid sector index " + std::to_string(id));
      difat.push_back(id);
    }
    cur = le32(s, 4 * (ids_per_sector - 1));
  }
  while (!difat.empty() && difat.back() == kFreeSector) difat.pop_back();

  // FAT: entries past the last sector describe nothing and are dropped, which
  // also keeps the table no larger than the file.
  for (uint32_t id : difat) {
    if (id == kFreeSector) continue;
    if (id >= n)
      return fail("DIFAT refers to sector " + std::to_string(id) + ", but sector count is only " +
                  std::to_string(n));
    // Once the table is full the loop goes on instead of stopping, so that the remaining DIFAT ids
    // still get their range check.
    if (f.fat.size() >= n) continue;
    std::string_view s = sector(f, id);
    for (size_t i = 0; i < ids_per_sector && f.fat.size() < n; ++i) f.fat.push_back(le32(s, 4 * i));
  }

  // Directory chain.
  std::fill(seen.begin(), seen.end(), false);
  for (uint32_t cur = first_dir_sector; cur != kEndOfChain;) {
    if (cur > kMaxRegularSector)
      return fail("Directory chain includes invalid sector index " + std::to_string(cur));
    if (cur >= n)
      return fail("Directory chain includes sector index " + std::to_string(cur) +
                  ", but sector count is only " + std::to_string(n));
    if (seen[cur]) return fail("Directory chain includes duplicate sector index " + std::to_string(cur));
    seen[cur] = true;
    std::string_view s = sector(f, cur);
    // Unallocated slots are stored as well, because tree links are positions in this list;
    // dropping one would shift every later id.
    for (size_t off = 0; off + kDirEntryLen <= s.size(); off += kDirEntryLen) {
      auto entry = parseEntry(s.substr(off, kDirEntryLen), version == 3);
      if (!entry) return entry.error();
      f.entries.push_back(std::move(*entry));
    }
    // The FAT can hold fewer entries than there are sectors, so cur < n alone does not make the
    // lookup below valid.
    if (cur >= f.fat.size()) return fail("invalid sector id");
    uint32_t next = f.fat[cur];
    if (next != kEndOfChain && (next > kMaxRegularSector || next >= f.fat.size()))
      return fail("next_id (" + std::to_string(next) + ") is invalid");
    cur = next;
  }
  // This must run before the root is used: it proves that entry 0 exists and is the root, and that
  // the links cfbChildren follows form a tree.
  if (auto tree = validateTree(f); !tree) return tree.error();

  // Mini stream: the root entry's data, in regular sectors.
  const CfbEntry& root = f.entries[0];
  if (root.size > 0) {
    const uint64_t want = (root.size + f.sector_len - 1) / f.sector_len;
    auto chain = followChain(f.fat, root.start_sector, want, false);
    if (!chain) return chain.error();
    f.mini_stream_sectors = std::move(*chain);
    // If the chain ended early, the length is cut to what its sectors hold. The MiniFAT is sized
    // from this value, so an overstated root size cannot produce mini sector ids with no sector
    // behind them.
    f.mini_stream_len = std::min<uint64_t>(root.size, static_cast<uint64_t>(f.mini_stream_sectors.size()) * f.sector_len);
  }

  // MiniFAT, trimmed to the mini sectors that exist.
  auto minifat_chain = followChain(f.fat, first_minifat_sector, n, false);
  if (!minifat_chain) return minifat_chain.error();
  // A mini stream of 1000 bytes has 16 mini sectors, the last one partial. Capping the MiniFAT at
  // that count makes followChain reject ids beyond it.
  const uint64_t mini_sectors = (f.mini_stream_len + kMiniSectorLen - 1) / kMiniSectorLen;
  for (uint32_t id : *minifat_chain) {
    std::string_view s = sector(f, id);
    for (size_t i = 0; i < ids_per_sector && f.minifat.size() < mini_sectors; ++i) f.minifat.push_back(le32(s, 4 * i));
  }
  return f;
}

std::vector<uint32_t> cfbChildren(const CfbFile& file, uint32_t storage_id) {
  std::vector<uint32_t> out;
  const size_t n = file.entries.size();
  if (storage_id >= n) return out;
  // In-order walk of the sibling tree. openCfb proved the tree acyclic, so
  // each entry is pushed once; the push budget keeps a hand-built cyclic
  // CfbFile from looping, without a per-call table the size of the directory.
  std::vector<uint32_t> stack;
  size_t budget = n;
  uint32_t cur = file.entries[storage_id].child;
  while (true) {
    // Goes down the left links, stacking each entry, so smaller siblings come out first: an entry
    // B with left A and right C yields A, B, C. The no-entry marker is not below n, so it ends the
    // descent like any other id out of range.
    while (cur < n && budget > 0) {
      --budget;
      stack.push_back(cur);
      cur = file.entries[cur].left;
    }
    if (stack.empty()) break;
    const uint32_t id = stack.back();
    stack.pop_back();
    out.push_back(id);
    cur = file.entries[id].right;
  }
  return out;
}

std::optional<uint32_t> cfbFindChild(const CfbFile& file, uint32_t storage_id, std::string_view name) {
  std::optional<uint32_t> folded;
  for (uint32_t id : cfbChildren(file, storage_id)) {
    const std::string& child = file.entries[id].name;
    if (child == name) return id;
    // A case-folded match is only remembered, since an exact match may still follow; among several
    // folded matches the first in directory order wins.
    if (!folded && asciiIEquals(child, name)) folded = id;
  }
  return folded;
}

Result<std::string> cfbReadStream(const CfbFile& f, uint32_t entry_id) {
  if (entry_id >= f.entries.size() || f.entries[entry_id].kind() != CfbKind::Stream)
    return fail("Not a stream: " + (entry_id < f.entries.size() ? f.entries[entry_id].name : std::to_string(entry_id)));
  const CfbEntry& e = f.entries[entry_id];
  std::string out;
  if (e.size == 0) return out;
  if (e.size < kMiniStreamCutoff) {
    // A 100-byte stream needs two mini sectors; their 128 bytes are cut back to 100 at the end.
    auto chain = followChain(f.minifat, e.start_sector, (e.size + kMiniSectorLen - 1) / kMiniSectorLen, true);
    if (!chain) return chain.error();
    for (uint32_t id : *chain) {
      // The MiniFAT was trimmed to the mini stream, so this sector exists.
      const uint64_t off = static_cast<uint64_t>(id) * kMiniSectorLen;
      // Maps a mini sector to the regular sector that holds it: with 512-byte sectors, mini sector
      // 9 is at offset 576, which is byte 64 of the second mini stream sector. As 64 divides both
      // sector lengths, a mini sector never straddles two.
      std::string_view s = sector(f, f.mini_stream_sectors[off / f.sector_len]);
      out.append(s.substr(off % f.sector_len, kMiniSectorLen));
    }
  } else {
    auto chain = followChain(f.fat, e.start_sector, (e.size + f.sector_len - 1) / f.sector_len, false);
    if (!chain) return chain.error();
    out.reserve(chain->size() * f.sector_len);
    for (uint32_t id : *chain) out.append(sector(f, id));
  }
  // A chain that ends early yields what it holds.
  if (out.size() > e.size) out.resize(e.size);
  return out;
}

Result<std::string> cfbReadStream(const CfbFile& file, std::string_view path) {
  uint32_t cur = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    // Skipping empty parts makes leading, trailing and doubled slashes harmless, so "/a//b" finds
    // the same entry as "a/b". An empty path stays at the root and ends as "Not a stream".
    if (part.empty()) continue;
    if (file.entries.empty() || file.entries[cur].kind() == CfbKind::Stream)
      return fail("No such stream: " + std::string(path));
    auto child = cfbFindChild(file, cur, part);
    if (!child) return fail("No such stream: " + std::string(path));
    cur = *child;
  }
  if (file.entries.empty() || file.entries[cur].kind() != CfbKind::Stream)
    return fail("Not a stream: " + std::string(path));
  return cfbReadStream(file, cur);
}

}  // namespace pf
