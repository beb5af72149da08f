/*
 * Builds a compound file in memory as one string: a header sector, then the FAT, directory,
 * miniFAT, mini stream, large streams and spare sectors, each part one contiguous run. buildCfb
 * first turns the paths into a node tree whose indices become directory entry ids, then counts the
 * sectors of each part, since the size of the FAT depends on the total. Only then are the bytes
 * allocated and filled at offsets computed by CfbImage, so its start fields must be set before its
 * offset methods are used.
 */
#include "cfb_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pf::test {

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kNone = 0xFFFFFFFF;

struct Node {
  std::string name;
  uint8_t type = 0;  // 1 storage, 2 stream, 5 root
  std::string data;
  std::vector<uint32_t> kids;
  uint32_t left = kNone, right = kNone, child = kNone;
  uint32_t start = kEnd;
};

// Siblings are ordered by length first, then by upper-cased characters, so "B" sorts before "AA".
// Names that differ only in case compare as equal.
bool cfbLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    int x = std::toupper(static_cast<unsigned char>(a[i])), y = std::toupper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return false;
}

// Takes the half-open range [lo, hi) of sorted ids, makes the middle one the root and recurses
// into both halves. Three ids give mid = 1, with ids[0] on the left and ids[2] on the right; an
// empty range gives kNone.
uint32_t balanced(std::vector<Node>& nodes, const std::vector<uint32_t>& ids, size_t lo, size_t hi) {
  if (lo >= hi) return kNone;
  size_t mid = (lo + hi) / 2;
  nodes[ids[mid]].left = balanced(nodes, ids, lo, mid);
  nodes[ids[mid]].right = balanced(nodes, ids, mid + 1, hi);
  return ids[mid];
}

// Matches names exactly and returns an existing child whatever its type. push_back may move the
// nodes, so callers pass ids around, not references.
uint32_t findOrAdd(std::vector<Node>& nodes, uint32_t parent, const std::string& name, uint8_t type) {
  for (uint32_t id : nodes[parent].kids)
    if (nodes[id].name == name) return id;
  nodes.push_back(Node{name, type, {}, {}});
  const auto id = static_cast<uint32_t>(nodes.size() - 1);
  nodes[parent].kids.push_back(id);
  return id;
}

// "/A/Data" finds or adds storage A under the root, entry 0, then Data under A with last_type.
uint32_t addPath(std::vector<Node>& nodes, const std::string& path, uint8_t last_type) {
  uint32_t cur = 0;
  size_t pos = path[0] == '/' ? 1 : 0;
  while (true) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) return findOrAdd(nodes, cur, path.substr(pos), last_type);
    cur = findOrAdd(nodes, cur, path.substr(pos, slash - pos), 1);
    pos = slash + 1;
  }
}

uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

}  // namespace

void put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, size_t off, uint32_t v) {
  put16(b, off, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

CfbImage buildCfb(const CfbSpec& spec) {
  CfbImage img;
  img.sector_len = spec.version == 4 ? 4096 : 512;
  const uint32_t sl = img.sector_len;

  std::vector<Node> nodes{Node{"Root Entry", 5, {}, {}}};
  std::map<uint32_t, std::string> paths;
  for (const auto& s : spec.storages) paths[addPath(nodes, s, 1)] = s[0] == '/' ? s : "/" + s;
  for (const auto& [path, data] : spec.streams) {
    uint32_t id = addPath(nodes, path, 2);
    nodes[id].data = data;
    paths[id] = path[0] == '/' ? path : "/" + path;
  }
  // Holds the paths named in the spec; storages created only on the way to a stream get no entry.
  for (const auto& [id, path] : paths) img.entry_ids[path] = id;
  for (auto& n : nodes) {
    std::vector<uint32_t> sorted = n.kids;
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return cfbLess(nodes[a].name, nodes[b].name); });
    n.child = balanced(nodes, sorted, 0, sorted.size());
  }

  // Small streams live in the mini stream, the rest in regular sectors.
  std::string mini;
  std::vector<uint32_t> minifat;
  uint32_t big_sectors = 0;
  for (auto& n : nodes) {
    if (n.type != 2 || n.data.empty()) continue;
    if (n.data.size() < 4096) {
      n.start = static_cast<uint32_t>(mini.size() / 64);
      uint32_t count = ceilDiv(n.data.size(), 64);
      for (uint32_t i = 0; i < count; ++i) minifat.push_back(i + 1 < count ? n.start + i + 1 : kEnd);
      mini += n.data;
      // A 100-byte stream takes two mini sectors, so 28 zeros pad it to 128. The outer modulo adds
      // nothing when the size is already a multiple of 64.
      mini.resize(mini.size() + (64 - mini.size() % 64) % 64, '\0');
    } else {
      big_sectors += ceilDiv(n.data.size(), sl);
    }
  }
  const uint32_t d = ceilDiv(nodes.size(), sl / 128);
  const uint32_t mf = ceilDiv(minifat.size() * 4, sl);
  const uint32_t ms = ceilDiv(mini.size(), sl);
  const uint32_t rest = d + mf + ms + big_sectors + spec.spare_sectors;
  // The FAT also describes its own sectors, so f grows until its entries cover f + rest. With
  // 512-byte sectors one FAT sector has 128 entries: rest = 127 fits in one, rest = 128 needs two.
  uint32_t f = 1;
  while (static_cast<uint64_t>(f) * (sl / 4) < f + rest) ++f;
  if (f > 109) throw std::runtime_error("test image too large for the header DIFAT");

  img.fat_start = 0;
  img.dir_start = f;
  img.minifat_start = mf ? f + d : kEnd;
  img.ministream_start = ms ? f + d + mf : kEnd;
  uint32_t next = f + d + mf + ms;
  std::vector<uint32_t> fat(static_cast<size_t>(f) * (sl / 4), kFree);
  auto chain = [&](uint32_t start, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fat[start + i] = i + 1 < count ? start + i + 1 : kEnd;
  };
  for (uint32_t i = 0; i < f; ++i) fat[i] = kFatSect;
  chain(img.dir_start, d);
  if (mf) chain(img.minifat_start, mf);
  if (ms) chain(img.ministream_start, ms);
  const uint32_t total = f + rest;
  img.bytes.assign(static_cast<size_t>(total + 1) * sl, '\0');
  // Must select streams and count sectors as the sizing loop did, so that next ends exactly where
  // the spare sectors begin.
  for (auto& n : nodes) {
    if (n.type != 2 || n.data.size() < 4096) continue;
    uint32_t count = ceilDiv(n.data.size(), sl);
    n.start = next;
    chain(next, count);
    std::memcpy(&img.bytes[img.sectorOffset(next)], n.data.data(), n.data.size());
    next += count;
  }
  img.spare_start = next;
  nodes[0].start = ms ? img.ministream_start : kEnd;
  nodes[0].data.assign(mini.size(), '\0');  // only its size is written

  std::string& b = img.bytes;
  const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(&b[0], magic, 8);
  put16(b, 24, 0x3E);
  put16(b, 26, static_cast<uint16_t>(spec.version));
  put16(b, 28, 0xFFFE);
  // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and 6 below for the 64-byte
  // mini sectors.
  put16(b, 30, spec.version == 4 ? 12 : 9);
  put16(b, 32, 6);
  put32(b, 40, spec.version == 4 ? d : 0);
  put32(b, 44, f);
  put32(b, 48, img.dir_start);
  put32(b, 56, 4096);
  put32(b, 60, img.minifat_start);
  put32(b, 64, mf);
  put32(b, 68, kEnd);
  put32(b, 72, 0);
  for (uint32_t i = 0; i < 109; ++i) put32(b, 76 + 4 * i, i < f ? i : kFree);
  for (size_t i = 0; i < fat.size(); ++i) put32(b, img.fatOffset(static_cast<uint32_t>(i)), fat[i]);
  for (uint32_t s = 0; s < mf; ++s)
    for (uint32_t i = 0; i < sl / 4; ++i) {
      size_t idx = static_cast<size_t>(s) * (sl / 4) + i;
      put32(b, img.sectorOffset(img.minifat_start + s) + 4 * i, idx < minifat.size() ? minifat[idx] : kFree);
    }
  if (ms) std::memcpy(&b[img.sectorOffset(img.ministream_start)], mini.data(), mini.size());

  // The last directory sector is filled up with unused entries: five nodes in version 3 take two
  // sectors, or eight slots, and the last three get only their empty links.
  const uint32_t slots = d * (sl / 128);
  for (uint32_t id = 0; id < slots; ++id) {
    const size_t off = img.entryOffset(id);
    put32(b, off + 68, kNone);
    put32(b, off + 72, kNone);
    put32(b, off + 76, kNone);
    if (id >= nodes.size()) continue;
    const Node& n = nodes[id];
    for (size_t i = 0; i < n.name.size(); ++i) put16(b, off + 2 * i, static_cast<unsigned char>(n.name[i]));
    // The length is in bytes and counts the terminator: "Data" gives 10. A name and its terminator
    // must fit in the 64 bytes before this field.
    put16(b, off + 64, static_cast<uint16_t>((n.name.size() + 1) * 2));
    b[off + 66] = static_cast<char>(n.type);
    b[off + 67] = 1;  // black
    put32(b, off + 68, n.left);
    put32(b, off + 72, n.right);
    put32(b, off + 76, n.child);
    put32(b, off + 116, n.type == 1 ? 0 : n.start);
    put32(b, off + 120, static_cast<uint32_t>(n.data.size()));
  }
  return img;
}

}  // namespace pf::test
