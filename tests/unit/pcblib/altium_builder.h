// Builders for Altium footprint records, so a test states the fields it
// cares about and nothing else.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

namespace pf::test {

// Shifting byte by byte gives little-endian output on any host: 0x00000102 becomes 02 01 00 00.
inline std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A length prefix followed by the bytes. An empty string still yields four zero bytes, which is
// how the empty blocks of a pad record are written.
inline std::string block(const std::string& bytes) { return u32le(static_cast<uint32_t>(bytes.size())) + bytes; }

inline std::string record(uint8_t type, std::initializer_list<std::string> blocks) {
  std::string out(1, static_cast<char>(type));
  for (const auto& b : blocks) out += block(b);
  return out;
}

struct PadGeometry {
  uint8_t layer = 1;
  int32_t x = 0, y = 0;
  uint32_t width = 393701, height = 393701;  // about 1 mm
  uint32_t hole = 0;
  uint8_t shape = 2;  // rectangle
  std::optional<double> rotation;
  size_t length = 0;  // 0: 60 bytes with a rotation, else 50

  // Each setter changes the object and returns it, so calls chain on geo(). The reference dies
  // with that temporary, so callers store the result as a PadGeometry value.
  PadGeometry& on(uint8_t l) { layer = l; return *this; }
  PadGeometry& at(int32_t px, int32_t py) { x = px; y = py; return *this; }
  PadGeometry& sized(uint32_t w, uint32_t h) { width = w; height = h; return *this; }
  PadGeometry& drilled(uint32_t d) { hole = d; return *this; }
  PadGeometry& shaped(uint8_t s) { shape = s; return *this; }
  PadGeometry& turned(double r) { rotation = r; return *this; }
  PadGeometry& bytes(size_t n) { length = n; return *this; }
};

inline PadGeometry geo() { return {}; }

inline std::string geometryBlock(const PadGeometry& g) {
  size_t len = g.length ? g.length : (g.rotation ? 60 : 50);
  // At least 60 bytes while filling, so the rotation at 52 to 59 fits whatever length was asked
  // for. The resize at the end cuts the block to size.
  std::string b(std::max<size_t>(len, 60), '\0');
  b[0] = static_cast<char>(g.layer);
  auto put = [&](size_t off, uint32_t v) { std::memcpy(&b[off], u32le(v).data(), 4); };
  // The cast keeps the two's complement bits of a negative coordinate.
  put(13, static_cast<uint32_t>(g.x));
  put(17, static_cast<uint32_t>(g.y));
  put(21, g.width);
  put(25, g.height);
  put(45, g.hole);
  b[49] = static_cast<char>(g.shape);
  if (g.rotation) {
    uint64_t bits;
    std::memcpy(&bits, &*g.rotation, 8);
    for (int i = 0; i < 8; ++i) b[52 + i] = static_cast<char>(bits >> (8 * i));
  }
  // Cutting here gives partial fields: 59 bytes lose the last byte of the rotation, and 49 lose
  // the shape byte.
  b.resize(len);
  return b;
}

// Designator block: length byte, then the text.
inline std::string designator(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

inline std::string padRecord(const std::string& number, const PadGeometry& g = geo()) {
  // The geometry is the fifth of six blocks, and the designator is the first.
  return record(2, {designator(number), "", "", "", geometryBlock(g), ""});
}

// A `Data` stream: the name block, then the records.
inline std::string dataStream(const std::string& name, const std::string& records) {
  std::string name_block = std::string(1, static_cast<char>(name.size())) + name;
  return u32le(static_cast<uint32_t>(name_block.size())) + name_block + records;
}

// Pads numbered from 1 in a row along x, 500000 units (1.27 mm) apart.
inline std::string pads(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += padRecord(std::to_string(i), geo().at(i * 500000, 0));
  return out;
}

}  // namespace pf::test
