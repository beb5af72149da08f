/*
 * Decodes a footprint's binary stream into a FootprintDocument whose pads are in millimetres.
 * parseFootprintData reads the name block, then steps through records, each a type byte and a
 * fixed number of length-prefixed blocks, and passes two blocks of each pad record to altiumPad. A
 * bad header gives a document with parse_error set; damage further on just ends the list and keeps
 * the pads read so far.
 */
#include "pcblib/altium_records.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pf {

namespace {

// Altium lengths are 1/10000 mil.
constexpr double kMmPerUnit = 2.54e-6;
constexpr uint8_t kBottomLayer = 32;
constexpr uint8_t kShapeRound = 1;
constexpr uint8_t kShapeRoundedRect = 9;
constexpr size_t kMinGeometryLen = 50;
constexpr size_t kRotationOffset = 52;

// Does no bounds check, so the caller must know that off + 4 bytes exist. The bytes 10 27 00 00
// give 10000, which is 1 mil or 0.0254 mm. Without the unsigned cast, a byte above 7F could
// sign-extend over the higher ones.
uint32_t le32(std::string_view b, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[off + i]);
  return v;
}

double leF64(std::string_view b, size_t off) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(b[off + i]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Round half away from zero; "+ 0.0" keeps -0 out of the JSON.
double roundTo(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale + 0.0;
}

void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// UTF-8 with each invalid sequence (its longest valid prefix) replaced by U+FFFD.
std::string utf8Lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // These narrower ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
      // code points above U+10FFFF (after F4).
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      appendReplacement(out);
      ++i;
      continue;
    }
    // The byte that breaks a sequence is not consumed, so it is looked at again as a possible
    // start: E2 82 41 gives one U+FFFD and then "A".
    size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      const unsigned char c = static_cast<unsigned char>(s[i + j]);
      const unsigned char min = j == 1 ? lo : 0x80, max = j == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
    }
    if (j == need + 1) {
      out.append(s.substr(i, j));
    } else {
      appendReplacement(out);
    }
    i += j;
  }
  return out;
}

// The first byte is the text's length: 02 41 31 gives "A1", while 05 41 31 overruns the block and
// gives "?". A length of 0 gives an empty string.
std::string designatorText(std::string_view block) {
  if (block.empty()) return "?";
  const size_t m = static_cast<unsigned char>(block[0]);
  if (m >= block.size()) return "?";
  std::string_view text = block.substr(1, m);
  text = text.substr(0, text.find('\0'));
  return utf8Lossy(text);
}

FootprintDocument failedDocument(std::string_view storage_name, std::string error) {
  FootprintDocument doc;
  doc.module_name = std::string(storage_name);
  doc.source = "altium_pcblib";
  doc.parse_error = std::move(error);
  return doc;
}

// Blocks per record type; 0 ends the record list.
int blockCount(uint8_t type) {
  // Types that yield no pad are listed too, since their blocks must be stepped over to reach later
  // pads. The length of an unlisted type is unknown, so reading cannot go on past it.
  switch (type) {
    case 2:
      return 6;
    case 5:
      return 2;
    case 1:
    case 3:
    case 4:
    case 6:
    case 9:
    case 11:
    case 12:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::optional<FootprintPad> altiumPad(std::string_view designator, std::string_view g) {
  if (g.size() < kMinGeometryLen) return std::nullopt;
  const uint8_t layer = static_cast<uint8_t>(g[0]);
  // Positions are signed, sizes are not: FFFFD8F0 is -10000 units, or -0.0254 mm.
  const double x = static_cast<int32_t>(le32(g, 13)) * kMmPerUnit;
  const double y = static_cast<int32_t>(le32(g, 17)) * kMmPerUnit;
  const double w = le32(g, 21) * kMmPerUnit;
  const double h = le32(g, 25) * kMmPerUnit;
  const uint32_t hole = le32(g, 45);
  const uint8_t shape = static_cast<uint8_t>(g[49]);
  // The angle fills bytes 52 to 59, so a block shorter than 60 bytes has none and the pad stays
  // unrotated.
  double rotation = g.size() > kRotationOffset + 7 ? leF64(g, kRotationOffset) : 0.0;
  if (!std::isfinite(rotation) || std::fabs(rotation) >= 360.000001) rotation = 0.0;

  const bool through = hole != 0;
  FootprintPad pad;
  pad.number = designatorText(designator);
  pad.type = through ? "thru_hole" : "smd";
  pad.shape = "rect";
  if (shape == kShapeRound)
    pad.shape = std::fabs(w - h) < 0.001 ? "circle" : "oval";
  else if (shape == kShapeRoundedRect)
    pad.shape = "roundrect";
  pad.layers = through                ? std::vector<std::string>{"*.Cu", "*.Paste", "*.Mask"}
               : layer == kBottomLayer ? std::vector<std::string>{"B.Cu", "B.Paste", "B.Mask"}
                                       : std::vector<std::string>{"F.Cu", "F.Paste", "F.Mask"};
  if (through) pad.drill = PadDrill{false, hole * kMmPerUnit, 0, 0};
  // Altium's y axis points up, KiCad's down.
  pad.at = {roundTo(x, 6), roundTo(-y, 6), roundTo(rotation, 4)};
  pad.size = {roundTo(w, 6), roundTo(h, 6)};
  return pad;
}

FootprintDocument parseFootprintData(std::string_view data, std::string_view storage_name) {
  if (data.size() < 4) return failedDocument(storage_name, "stream too short (" + std::to_string(data.size()) + " bytes)");
  // Held in 64 bits so that adding 4 cannot wrap: in 32 bits, FFFFFFFF + 4 would be 3 and pass the
  // check below.
  const uint64_t name_block = le32(data, 0);
  if (name_block + 4 > data.size()) return failedDocument(storage_name, "footprint name block overruns stream");
  std::string name;
  if (name_block > 0) {
    const size_t n = static_cast<unsigned char>(data[4]);
    // The length byte is part of the block, so a 5-byte block holds at most 4 characters. A longer
    // claim leaves the name empty and parsing goes on.
    if (n < name_block) name = utf8Lossy(data.substr(5, n));
  }

  FootprintDocument doc;
  doc.module_name = std::move(name);
  size_t pos = 4 + name_block;
  std::vector<std::string_view> blocks;
  while (pos < data.size()) {
    const uint8_t type = static_cast<uint8_t>(data[pos++]);
    const int k = blockCount(type);
    if (k == 0) break;
    blocks.clear();
    for (int i = 0; i < k; ++i) {
      // pos never passes data.size(), so comparing against the bytes left can neither underflow
      // nor overflow.
      if (data.size() - pos < 4) break;
      const uint64_t len = le32(data, pos);
      if (len > data.size() - pos - 4) break;
      blocks.push_back(data.substr(pos + 4, len));
      pos += 4 + len;
    }
    // A record cut short by the end of the stream is dropped, and ends the list.
    if (blocks.size() < static_cast<size_t>(k)) break;
    // The check above guarantees all six blocks, so index 4 exists. A pad whose geometry is too
    // short is skipped without ending the list.
    if (type == 2)
      if (auto pad = altiumPad(blocks[0], blocks[4])) doc.pads.push_back(std::move(*pad));
  }
  return doc;
}

}  // namespace pf
