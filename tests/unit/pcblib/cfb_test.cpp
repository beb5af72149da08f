/*
 * Tests the compound file reader against images made by the writer in cfb_writer.h. Valid images
 * of versions 3 and 4 must give back every stream; the other tests patch bytes of a good image at
 * offsets supplied by CfbImage and check what openCfb or cfbReadStream reports. Damage to the
 * header, directory or allocation tables stops the open, while damage to one stream's chain shows
 * only when that stream is read. The last test corrupts one byte at a time and accepts either
 * outcome, as long as the calls return.
 */
#include "pcblib/cfb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cfb_writer.h"

namespace pf {
namespace {

using test::CfbImage;
using test::CfbSpec;
using test::put16;
using test::put32;
using test::buildCfb;

// The i / 251 term matters: 7 × 512 is a multiple of 256, so without it every 512-byte sector of a
// stream would be identical and a reader that mixed up sectors would still pass.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

// Streams on both sides of the mini-stream cutoff, in storages and at the root.
CfbSpec sampleSpec(int version) {
  CfbSpec spec;
  spec.version = version;
  // 4095 bytes is the largest stream kept in the mini stream and 4096 the smallest in regular
  // sectors. The 70000-byte stream spans 137 sectors of 512 bytes, and the empty one needs no data
  // at all.
  spec.streams = {{"/FileHeader", pattern(40, 'h')},
                  {"/Zeta/Data", pattern(4095, 'a')},
                  {"/Zeta/Big", pattern(4096, 'b')},
                  {"/Alpha/Data", pattern(70000, 'c')},
                  {"/Alpha/Empty", ""},
                  {"/LongerName/Data", pattern(1, 'd')}};
  // Unused sectors that the DIFAT cases below turn into a DIFAT sector.
  spec.spare_sectors = 2;
  return spec;
}

std::vector<std::string> childNames(const CfbFile& f, uint32_t id) {
  std::vector<std::string> out;
  for (uint32_t c : cfbChildren(f, id)) out.push_back(f.entries[c].name);
  return out;
}

TEST(Cfb, ReadsEveryStreamOfBothVersions) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    CfbSpec spec = sampleSpec(version);
    auto file = openCfb(buildCfb(spec).bytes);
    ASSERT_TRUE(file) << file.message();
    for (const auto& [path, data] : spec.streams) {
      auto got = cfbReadStream(*file, path);
      ASSERT_TRUE(got) << path << ": " << got.message();
      EXPECT_EQ(*got, data) << path;
    }
    // Directory order: shorter names first, then case-insensitive.
    EXPECT_EQ(childNames(*file, 0), (std::vector<std::string>{"Zeta", "Alpha", "FileHeader", "LongerName"}));
  }
}

// The leading slash is optional and the error repeats the path as the caller gave it. A path that
// runs through a stream is reported as missing, while a storage or the root exists but is not a
// stream.
TEST(Cfb, PathLookup) {
  auto file = openCfb(buildCfb(sampleSpec(3)).bytes);
  ASSERT_TRUE(file);
  struct Case {
    const char* path;
    const char* error;  // nullptr: readable
  } cases[] = {
      {"/zeta/DATA", nullptr},  // names compare case-insensitively
      {"Zeta/Data", nullptr},
      {"/Zeta/Missing", "No such stream: /Zeta/Missing"},
      {"/Nope/Data", "No such stream: /Nope/Data"},
      {"/FileHeader/Data", "No such stream: /FileHeader/Data"},
      {"/Zeta", "Not a stream: /Zeta"},
      {"/", "Not a stream: /"},
  };
  for (const auto& c : cases) {
    auto got = cfbReadStream(*file, c.path);
    // A successful read is turned into the text "(ok)", so an unexpected success shows up as a
    // plain string mismatch.
    if (c.error)
      EXPECT_EQ(got ? std::string("(ok)") : got.message(), c.error) << c.path;
    else
      EXPECT_TRUE(got) << c.path << ": " << got.message();
  }
}

// Uses at(), so a mistyped path throws instead of quietly patching entry 0.
uint32_t entryOf(const CfbImage& img, const std::string& path) { return img.entry_ids.at(path); }

// First sector from the directory entry, at offset 116. For streams under 4096 bytes this is a
// mini sector number to use with minifatOffset, otherwise a regular one for fatOffset.
uint32_t startOf(const CfbImage& img, const std::string& path) {
  uint32_t start = 0;
  std::memcpy(&start, &img.bytes[img.entryOffset(entryOf(img, path)) + 116], 4);
  return start;
}

// Each case breaks one thing in a valid version 3 image and expects the exact message. Header
// offsets used: 26 version, 28 byte order, 30 and 32 the sector shifts, 48 directory start, 56
// mini stream cutoff, 68 first DIFAT sector, 80 the second slot of the DIFAT array that begins at
// 76. In a directory entry, 66 is the object type, 68 the left sibling and 76 the child.
TEST(Cfb, ValidationTexts) {
  using Mutate = std::function<void(CfbImage&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    std::string error;
  };
  const CfbImage base = buildCfb(sampleSpec(3));
  // Number of sectors: the 512-byte header is not one of them, hence the minus one.
  const uint32_t n = static_cast<uint32_t>(base.bytes.size() / 512 - 1);
  const std::string count = std::to_string(n);
  const std::string spare = std::to_string(base.spare_start);
  const std::string dir = std::to_string(base.dir_start);
  const std::string minifat = std::to_string(base.minifat_start);
  const Case cases[] = {
      {"too small", [](CfbImage& i) { i.bytes.resize(511); }, "Invalid CFB file (511 bytes is too small)"},
      {"magic", [](CfbImage& i) { i.bytes[7] = 0; }, "Invalid CFB file (wrong magic number)"},
      {"byte order", [](CfbImage& i) { put16(i.bytes, 28, 0xFEFF); },
       "Invalid CFB byte order mark (expected 0xFFFE, found 0xFEFF)"},
      {"version", [](CfbImage& i) { put16(i.bytes, 26, 5); }, "CFB version 5 is not supported"},
      {"sector shift", [](CfbImage& i) { put16(i.bytes, 30, 12); },
       "Incorrect sector shift for CFB version 3 (expected 9, found 12)"},
      {"mini sector shift", [](CfbImage& i) { put16(i.bytes, 32, 7); },
       "Incorrect mini sector shift (expected 6, found 7)"},
      {"cutoff", [](CfbImage& i) { put32(i.bytes, 56, 2048); },
       "Incorrect mini stream cutoff (expected 4096, found 2048)"},
      {"header DIFAT", [](CfbImage& i) { put32(i.bytes, 80, 0xFFFFFFFD); },
       "Initial DIFAT array refers to invalid sector index 0xFFFFFFFD"},
      {"DIFAT chain special id", [](CfbImage& i) { put32(i.bytes, 68, 0xFFFFFFFB); },
       "DIFAT chain includes invalid sector index 4294967291"},
      {"DIFAT chain past end", [](CfbImage& i) { put32(i.bytes, 68, 100000); },
       "DIFAT chain includes sector index 100000, but sector count is only " + count},
      {"DIFAT chain cycle",
       [](CfbImage& i) {
         put32(i.bytes, 68, i.spare_start);
         // Marks all 127 entries as free, so the link back to itself in the last word (127 × 4 =
         // 508) is the only thing left to report.
         for (int k = 0; k < 127; ++k) put32(i.bytes, i.sectorOffset(i.spare_start) + 4 * k, 0xFFFFFFFF);
         put32(i.bytes, i.sectorOffset(i.spare_start) + 508, i.spare_start);
       },
       "DIFAT chain includes duplicate sector index " + spare},
      {"DIFAT sector entry",
       [](CfbImage& i) {
         put32(i.bytes, 68, i.spare_start);
         put32(i.bytes, i.sectorOffset(i.spare_start), 0xFFFFFFFC);
         // Ends the DIFAT chain after this sector, which leaves the bad first entry as the only
         // fault.
         put32(i.bytes, i.sectorOffset(i.spare_start) + 508, 0xFFFFFFFE);
       },
       "DIFAT refers to invalid sector index 4294967292"},
      {"FAT sector past end", [](CfbImage& i) { put32(i.bytes, 80, 5000); },
       "DIFAT refers to sector 5000, but sector count is only " + count},
      {"directory special id", [](CfbImage& i) { put32(i.bytes, 48, 0xFFFFFFFB); },
       "Directory chain includes invalid sector index 4294967291"},
      {"directory past end", [](CfbImage& i) { put32(i.bytes, 48, 7777); },
       "Directory chain includes sector index 7777, but sector count is only " + count},
      {"directory cycle", [](CfbImage& i) { put32(i.bytes, i.fatOffset(i.dir_start), i.dir_start); },
       "Directory chain includes duplicate sector index " + dir},
      {"directory link past FAT", [](CfbImage& i) { put32(i.bytes, i.fatOffset(i.dir_start), 0xFFFFFFFB); },
       "next_id (4294967291) is invalid"},
      {"directory beyond FAT",
       [](CfbImage& i) {
         // Sectors the FAT does not cover: the directory may start there but cannot go on.
         const uint32_t far = static_cast<uint32_t>(i.bytes.size() / 512 - 1) + 200;
         std::string dir_sector = i.bytes.substr(i.sectorOffset(i.dir_start), 512);
         // Zero fill up to the position of sector far, so the directory copy appended next lands
         // exactly there. A 512-byte FAT sector holds 128 links, so a FAT sized for the original
         // image does not reach 200 sectors past its end.
         i.bytes.resize(i.sectorOffset(far), '\0');
         i.bytes += dir_sector;
         put32(i.bytes, 48, far);
       },
       "invalid sector id"},
      {"MiniFAT cycle", [](CfbImage& i) { put32(i.bytes, i.fatOffset(i.minifat_start), i.minifat_start); },
       "Chain contained duplicate sector id " + minifat},
      {"name", [](CfbImage& i) { put16(i.bytes, i.entryOffset(1), 0xD800); },
       "Malformed directory entry (name not valid UTF-16)"},
      {"root missing", [](CfbImage& i) { i.bytes[i.entryOffset(0) + 66] = 1; },
       "Malformed directory (root entry is missing)"},
      {"tree loop",
       [](CfbImage& i) {
         // The child id is a 32-bit field, but its low byte is enough because this small directory
         // has far fewer than 256 entries.
         const uint32_t top = static_cast<uint32_t>(
             static_cast<unsigned char>(i.bytes[i.entryOffset(0) + 76]));  // root's child
         // Makes the top node its own left sibling, so a tree walk without a visited check would
         // never end.
         put32(i.bytes, i.entryOffset(top) + 68, top);
       },
       "Malformed directory (loop in tree)"},
      {"empty slot in tree",
       [](CfbImage& i) { i.bytes[i.entryOffset(entryOf(i, "/FileHeader")) + 66] = 0; },
       "non-root entry with object type 0"},
      {"unknown object type",
       [](CfbImage& i) { i.bytes[i.entryOffset(entryOf(i, "/FileHeader")) + 66] = 3; },
       "non-root entry with object type 3"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh copy, so changes do not add up.
    CfbImage img = base;
    c.mutate(img);
    auto file = openCfb(img.bytes);
    EXPECT_EQ(file ? std::string("(opened)") : file.message(), c.error) << c.what;
  }
}

TEST(Cfb, ShortFileForVersion4) {
  std::string bytes = buildCfb(sampleSpec(4)).bytes;
  // Longer than the 512-byte header but shorter than one 4096-byte sector, so the length has to be
  // checked again once the version is known.
  bytes.resize(600);
  auto file = openCfb(bytes);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.message(), "Invalid CFB file (length of 600 < sector length of 4096)");
}

// The file must still open here, because stream chains are followed only when a stream is read.
TEST(Cfb, BrokenStreamChainsFailOnlyThatStream) {
  struct Case {
    const char* what;
    std::function<void(CfbImage&)> mutate;
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"mini chain cycle",
       [](CfbImage& i) {
         const uint32_t start = startOf(i, "/Zeta/Data");
         // Sends the second mini sector back to the first. The stream needs 64 mini sectors, so
         // the reader meets the loop long before it has all its bytes. The case relies on the
         // writer placing a stream's sectors one after another.
         put32(i.bytes, i.minifatOffset(start + 1), start);
       },
       "/Zeta/Data", "Minichain contained duplicate sector id "},
      {"regular chain cycle",
       [](CfbImage& i) {
         const uint32_t start = startOf(i, "/Alpha/Data");
         // The fourth sector links back to the first, again well inside the 137 the stream needs.
         put32(i.bytes, i.fatOffset(start + 3), start);
       },
       "/Alpha/Data", "Chain contained duplicate sector id "},
      {"mini link out of range",
       [](CfbImage& i) { put32(i.bytes, i.minifatOffset(startOf(i, "/Zeta/Data")), 0x00FFFFFF); },
       "/Zeta/Data", "next_id (16777215) is invalid"},
      {"start beyond FAT",
       [](CfbImage& i) { put32(i.bytes, i.entryOffset(entryOf(i, "/Zeta/Big")) + 116, 0xFFFFFFF0); },
       "/Zeta/Big", "invalid sector id"},
  };
  for (const auto& c : cases) {
    CfbImage img = buildCfb(sampleSpec(3));
    c.mutate(img);
    auto file = openCfb(img.bytes);
    ASSERT_TRUE(file) << c.what << ": " << file.message();
    auto got = cfbReadStream(*file, c.path);
    ASSERT_FALSE(got) << c.what;
    // Tests for a prefix only, since the sector number at the end of some messages depends on the
    // writer's layout.
    EXPECT_EQ(got.message().rfind(c.error, 0), 0u) << c.what << ": " << got.message();
    // A small stream in the same mini stream must stay readable, which shows that the damage is
    // confined to one chain.
    EXPECT_TRUE(cfbReadStream(*file, "/FileHeader")) << c.what;
  }
}

// Version 3 sizes are 32-bit; writers that leave the high half dirty still read.
TEST(Cfb, IgnoresHighSizeBitsInVersion3) {
  CfbImage img = buildCfb(sampleSpec(3));
  // Offset 124 is the upper half of the 64-bit size that starts at 120. If it were used, the
  // 40-byte stream would seem to be enormous.
  put32(img.bytes, img.entryOffset(entryOf(img, "/FileHeader")) + 124, 0xDEADBEEF);
  auto file = openCfb(img.bytes);
  ASSERT_TRUE(file);
  auto got = cfbReadStream(*file, "/FileHeader");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, pattern(40, 'h'));
}

// Every single-byte corruption of the structural sectors must end in a value,
// never a crash, a hang or a sanitizer report.
TEST(Cfb, SurvivesEveryByteCorruption) {
  const CfbImage base = buildCfb(sampleSpec(3));
  // Stops at the mini stream's first sector, so the cost of three full opens per byte is spent on
  // the bytes ahead of it.
  const size_t structural = base.sectorOffset(base.ministream_start);
  for (size_t off = 0; off < structural; ++off) {
    // Zero, all bits set and the largest positive signed byte push ids, sizes and types towards
    // their limits.
    for (unsigned char v : {0x00, 0xFF, 0x7F}) {
      std::string bytes = base.bytes;
      bytes[off] = static_cast<char>(v);
      auto file = openCfb(std::move(bytes));
      // Refusing the file is a valid result.
      if (!file) continue;
      // Goes through entries by id and not by path, so those a corrupted tree no longer reaches
      // are tried as well. Children are requested for every kind of entry, streams included.
      for (uint32_t id = 0; id < file->entries.size(); ++id) {
        (void)cfbChildren(*file, id);
        if (file->entries[id].kind() == CfbKind::Stream) (void)cfbReadStream(*file, id);
      }
    }
  }
}

}  // namespace
}  // namespace pf
