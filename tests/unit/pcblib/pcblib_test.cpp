/*
 * Checks the PcbLib reader against real libraries from the fixture directory and against
 * containers built in memory. Most cases reduce the resulting JSON to a list of names and pad
 * counts, with the chosen footprint first and its alternates after it, so one comparison covers
 * selection, order and skipped entries. The later cases alter the container bytes after writing
 * them, or feed in broken input, and check the exact error text or how many pads survive.
 */
#include "pcblib/pcblib.h"

#include <gtest/gtest.h>

#include "altium_builder.h"
#include "cfb_writer.h"
#include "common/compress.h"
#include "support/footprint_json.h"

namespace pf {
namespace {

using test::CfbSpec;
using test::dataStream;
using test::pads;
using test::writeCfb;

const std::string kFixtures = std::string(PINFORGE_SOURCE_DIR) + "/tests/fixtures/altium/";

using Summary = std::vector<std::pair<std::string, uint64_t>>;  // name, pad count

// Puts the chosen footprint first and the alternates after it in the order given, so comparing two
// summaries also checks the ranking. Without "_alternates" the list has one element.
Summary summary(const Json& result) {
  Summary out{{result["module_name"], result["pad_count"]}};
  if (result.contains("_alternates"))
    for (const auto& d : result["_alternates"]) out.emplace_back(d["module_name"], d["pad_count"]);
  return out;
}

TEST(PcbLibFiles, RealLibraries) {
  struct Case {
    const char* file;
    Summary want;
  } cases[] = {
      {"CAN.PcbLib", {{"SN65HVD230", 8}}},
      {"XHB-BOOMELE_2.5mm.PcbLib", {{"619100411121", 4}, {"619100311121", 3}, {"619100211121", 2}}},
      {"Other.PcbLib", {{"A7860C", 92}, {"CD4017BNSR", 16}, {"74HC08D,653", 14}, {"LM555CMX", 8}}},
      // Equal counts keep directory order: shorter names first.
      {"MOSFET.PcbLib",
       {{"NDS0605", 3},
        {"TO-252-3", 3},
        {"SSM3K324R", 3},
        {"IRLML5203TRPBF", 3},
        {"SQ2398ES-SOT23", 3},
        {"IPP65R-TO-220AB", 3},
        {"BSS138-7-F-SOT23", 3},
        {"IRF540N-TO-220AB", 3},
        {"IRF9540N-TO-220AB", 3}}},
      // The fuses live in compressed PCB libraries inside the integrated library.
      {"Altium_Fuse.IntLib",
       {{"01550900M", 2},
        {"FUSE_SMD_2410", 2},
        {"Fuse_Clip_0520", 2},
        {"Fuse_SMD_0805", 2},
        {"Fuse_SMD_1206", 2},
        {"Fuse_SMD_1812", 2}}},
  };
  for (const auto& c : cases) {
    auto result = ::test::asJson(readPcbLib(kFixtures + c.file));
    // An assertion, not an expectation, because the lines below dereference the result. The first
    // library that fails to load therefore ends the whole test.
    ASSERT_TRUE(result) << c.file << ": " << result.message();
    EXPECT_EQ(summary(*result), c.want) << c.file;
    EXPECT_EQ((*result)["_source"], "altium_pcblib") << c.file;
    // The key must be absent, not an empty list, when the library holds a single footprint.
    EXPECT_EQ(result->contains("_alternates"), c.want.size() > 1) << c.file;
  }
}

TEST(PcbLibFiles, SoicPadGeometry) {
  auto result = ::test::asJson(readPcbLib(kFixtures + "CAN.PcbLib"));
  ASSERT_TRUE(result);
  const Json& pads = (*result)["pads"];
  ASSERT_EQ(pads.size(), 8u);
  const Json* pin1 = nullptr;
  // Finds the pad by its number, so the test doesn't depend on pad order. The assertion after the
  // loop stops the test before a null pointer is used.
  for (const auto& p : pads)
    if (p["number"] == "1") pin1 = &p;
  ASSERT_TRUE(pin1);
  // Comparing the whole serialized pad also catches extra or missing keys, which checks on single
  // fields would not. The width stays 0.599999, so rounding it to 0.6 in the reader would fail
  // here.
  EXPECT_EQ(compactJson(*pin1),
            R"({"at":[-2.7,-1.905,90.0],"drill":null,"layers":["F.Cu","F.Paste","F.Mask"],"number":"1",)"
            R"("shape":"oval","size":[0.599999,1.5],"type":"smd"})");
}

TEST(PcbLibFiles, ThroughHoleHeaderAndLongLedNames) {
  auto header = ::test::asJson(readPcbLib(kFixtures + "XHB-BOOMELE_2.5mm.PcbLib"));
  ASSERT_TRUE(header);
  for (const auto& p : (*header)["pads"]) {
    EXPECT_EQ(p["type"], "thru_hole");
    EXPECT_EQ(p["drill"]["shape"], "circle");
    // Positions and diameters are floating-point values, so a small tolerance is allowed instead
    // of exact equality.
    EXPECT_NEAR(p["drill"]["diameter"].get<double>(), 1.0, 1e-5);
    EXPECT_NEAR(p["at"][1].get<double>(), 0.0, 1e-5);
  }

  auto leds = ::test::asJson(readPcbLib(kFixtures + "LED_THT.PcbLib"));
  ASSERT_TRUE(leds) << leds.message();
  Summary all = summary(*leds);
  EXPECT_EQ(all.size(), 81u);
  EXPECT_EQ(all.front().second, 4u);
  // Storage names stop at 31 characters; the footprint's own name does not.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      std::pair<std::string, uint64_t>{"LED_D1.8mm_W1.8mm_H2.4mm_Horizontal_O1.27mm_Z8.2mm", 2}),
            all.end());
}

// B and C tie at 16 pads and must stay in directory order, while A comes first in the directory
// but last in the result with 8. Only the top-level result carries "_source", so the alternates
// are checked for its absence.
TEST(PcbLib, ChoosesMostPadsKeepingDirectoryOrderOnTies) {
  auto result = ::test::asJson(parsePcbLib(writeCfb({{"/A/Data", dataStream("eight", pads(8))},
                                                  {"/B/Data", dataStream("sixteen-b", pads(16))},
                                                  {"/C/Data", dataStream("sixteen-c", pads(16))}})
                                .bytes));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(summary(*result), (Summary{{"sixteen-b", 16}, {"sixteen-c", 16}, {"eight", 8}}));
  for (const auto& alt : (*result)["_alternates"]) EXPECT_FALSE(alt.contains("_source"));
}

// Each entry that must be skipped for its name holds 20 pads, so if one slipped through it would
// outrank SOT-23 and change the summary. Short has a Data stream that can't be parsed and is kept
// with 0 pads and an error, whereas NoData has no such stream and is dropped.
TEST(PcbLib, SkipsNonFootprintEntriesAndKeepsBrokenFootprints) {
  auto result = ::test::asJson(parsePcbLib(writeCfb({{"/FileHeader", "PCB 6.0 Binary Library File"},
                                                  {"/Library/Data", dataStream("lib", pads(20))},
                                                  {"/FileVersionInfo/Data", dataStream("ver", pads(20))},
                                                  {"/\x01Hidden/Data", dataStream("hidden", pads(20))},
                                                  {"/Short/Data", "ab"},
                                                  {"/NoData/Header", "x"},
                                                  {"/SOT23/Data", dataStream("SOT-23", pads(3))}})
                                .bytes));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(summary(*result), (Summary{{"SOT-23", 3}, {"Short", 0}}));
  EXPECT_EQ((*result)["_alternates"][0]["_parse_error"], "stream too short (2 bytes)");
}

// The first case takes its name from the footprint data, "QFN", not from the storage. In the
// second the two bytes are too short to hold a name, so the storage name "Store" is used.
TEST(PcbLib, SingleFootprintHasNoAlternates) {
  struct Case {
    std::string data;
    Json want;  // keys checked
  } cases[] = {
      {dataStream("QFN", pads(2)), {{"module_name", "QFN"}, {"pad_count", 2u}}},
      {"ab", {{"module_name", "Store"}, {"pad_count", 0u}, {"_parse_error", "stream too short (2 bytes)"}}},
  };
  for (const auto& c : cases) {
    auto result = ::test::asJson(parsePcbLib(writeCfb({{"/Store/Data", c.data}}).bytes));
    ASSERT_TRUE(result) << result.message();
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ((*result)[k], v) << k;
    EXPECT_EQ((*result)["_source"], "altium_pcblib");
    EXPECT_FALSE(result->contains("_alternates"));
  }
}

// A packed library is one 0x02 byte followed by the zlib stream of a whole container.
std::string compressedLibrary(const std::string& cfb) { return "\x02" + zlibDeflate(cfb, 1); }

// Y and Z tie at 5 pads across two packed libraries and keep the order of those libraries, with X
// last at 3. The other entries must be passed over without failing the whole file: one has the
// 0x02 byte but no zlib data, one is a plain container, and one holds a further packed library.
// Its footprint W has 9 pads and would lead the list if a second level were unpacked.
TEST(PcbLib, ReadsLibrariesPackedInAnIntegratedLibrary) {
  const std::string first = writeCfb({{"/X/Data", dataStream("X", pads(3))},
                                                  {"/Y/Data", dataStream("Y", pads(5))}})
                                .bytes;
  const std::string second = writeCfb({{"/Z/Data", dataStream("Z", pads(5))}}).bytes;
  // A packed library that packs another: only one level is unpacked.
  const std::string nested =
      writeCfb({{"/PCBLib/0.pcblib", compressedLibrary(writeCfb({{"/W/Data", dataStream("W", pads(9))}}).bytes)}})
          .bytes;
  auto result = ::test::asJson(parsePcbLib(writeCfb({{"/Version.Txt", "x"},
                                                  {"/PCBLib/0.pcblib", compressedLibrary(first)},
                                                  {"/PCBLib/1.pcblib", "\x02 not zlib"},
                                                  {"/PCBLib/2.pcblib", compressedLibrary(second)},
                                                  {"/PCBLib/3.pcblib", first},  // not packed
                                                  {"/PCBLib/4.pcblib", compressedLibrary(nested)},
                                                  {"/SchLib/0.schlib", "\x02 schematic"}})
                                .bytes));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(summary(*result), (Summary{{"Y", 5}, {"Z", 5}, {"X", 3}}));
}

// The trailing zeros shrink to almost nothing when packed, so the test exercises a limit on the
// unpacked size, not on the file size. 1 MiB of padding must still be readable and 65 MiB must
// not, which places the limit between the two. A library over the limit is dropped like an
// unreadable one, hence the general error text.
TEST(PcbLib, PackedLibrarySizeIsBounded) {
  const std::string library = writeCfb({{"/X/Data", dataStream("X", pads(3))}}).bytes;
  struct Case {
    size_t trailing;
    bool readable;
  } cases[] = {{1u << 20, true}, {65u << 20, false}};
  for (const auto& c : cases) {
    std::string padded = library + std::string(c.trailing, '\0');
    auto result = ::test::asJson(parsePcbLib(writeCfb({{"/PCBLib/0.pcblib", compressedLibrary(padded)}}).bytes));
    EXPECT_EQ(static_cast<bool>(result), c.readable) << c.trailing;
    if (!c.readable) {
      EXPECT_EQ(result.message(), "no parseable footprints in PcbLib");
    }
  }
}

// Every storage's Data entry names the one shared chain: a file of a few
// hundred kilobytes would otherwise be read and parsed once per storage.
TEST(PcbLib, StoragesSharingOneChainCannotMultiplyTheWork) {
  // A and the 60 other storages make 61 readings of 2000 pads, or 122000 in all, which passes the
  // limit of 100000 pads. Each of the 60 starts with a one-pad stream of its own and is redirected
  // afterwards.
  std::vector<std::pair<std::string, std::string>> streams = {{"/A/Data", dataStream("A", pads(2000))}};
  for (int i = 0; i < 60; ++i) streams.push_back({"/S" + std::to_string(i) + "/Data", dataStream("s", pads(1))});
  test::CfbImage image = writeCfb(streams);
  const size_t shared = image.entryOffset(image.entry_ids.at("/A/Data"));
  for (int i = 0; i < 60; ++i) {
    const size_t entry = image.entryOffset(image.entry_ids.at("/S" + std::to_string(i) + "/Data"));
    // Start sector and size must be copied together, since the size decides how much of the shared
    // chain is read and whether it lies in regular sectors or the mini stream.
    image.bytes.replace(entry + 116, 12, image.bytes.substr(shared + 116, 12));  // start sector and size
  }
  auto result = ::test::asJson(parsePcbLib(image.bytes));
  // Passing the limit fails the whole file; the footprints read up to then are not returned.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "PcbLib yields more than 256 MiB of streams or 100000 pads");
}

// A file cut short inside its last sector still yields the pads before the
// cut: small files are opened at 1 MiB, the missing bytes read as unused.
TEST(PcbLib, TruncatedLastSectorKeepsEarlierPads) {
  std::string records;
  std::vector<size_t> ends;
  // Length of the stream before its first record. Adding the bytes of the records so far gives the
  // stream offset just past each pad.
  const size_t head = dataStream("T", "").size();
  for (int i = 0; i < 100; ++i) {
    records += test::padRecord("P", test::geo().at(i * 1000, 0));
    ends.push_back(head + records.size());
  }
  const std::string data = dataStream("T", records);
  ASSERT_GE(data.size(), 4096u);  // in regular sectors, the last of the file
  std::string bytes = writeCfb({{"/T/Data", data}}).bytes;
  // The container has no spare sectors and this is its only large stream, so the last 512 bytes of
  // the file are its last sector.
  bytes.resize(bytes.size() - 512);
  // Counts the stream bytes that lie before its last sector. 5000 bytes fill 9 sectors and part of
  // a tenth, so 4608 remain; 5120 bytes fill exactly 10, and one sector is subtracted to give 4608
  // as well.
  const size_t kept = data.size() / 512 * 512 - (data.size() % 512 == 0 ? 512 : 0);
  const auto complete = static_cast<uint64_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= kept; }));

  auto result = ::test::asJson(parsePcbLib(bytes));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ((*result)["pad_count"], complete);
  // Guards the test itself: if hardly any pads lay before the cut, the equality above would prove
  // little.
  EXPECT_GT(complete, 80u);
}

// Two messages must stay distinct: one means no storage qualifies as a footprint by its name, the
// other that candidates exist but none gives a result. In the case with "/B/Data/Inner", Data is
// itself a storage, so B has no Data stream to read. The damaged header has the right magic and
// 600 bytes, so it fails only at the byte order mark.
TEST(PcbLib, Errors) {
  const std::string magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"zip file", "PK\x03\x04" + std::string(100, 'z'), "not an OLE2 compound document (bad magic)"},
      {"seven bytes", magic.substr(0, 7), "not an OLE2 compound document (bad magic)"},
      {"empty", "", "not an OLE2 compound document (bad magic)"},
      {"damaged header", magic + std::string(592, '\0'),
       "open OLE2: Invalid CFB byte order mark (expected 0xFFFE, found 0x0000)"},
      {"streams only", writeCfb({{"/FileHeader", "x"}, {"/Data", "y"}}).bytes,
       "no footprint storages found in PcbLib"},
      {"only bookkeeping storages",
       writeCfb({{"/Library/Data", dataStream("l", pads(1))}}, {"/FileVersionInfo", "/\x01Info"}).bytes,
       "no footprint storages found in PcbLib"},
      {"storages without Data",
       writeCfb({{"/A/Header", "x"}, {"/B/Data/Inner", "y"}}, {"/Empty"}).bytes,
       "no parseable footprints in PcbLib"},
      {"integrated library without usable PCB libraries",
       writeCfb({{"/PCBLib/0.pcblib", "\x02garbage"}, {"/SchLib/0.schlib", "s"}}).bytes,
       "no parseable footprints in PcbLib"},
  };
  for (const auto& c : cases) {
    auto result = ::test::asJson(parsePcbLib(c.bytes));
    // A result that parses becomes "(parsed)", so an unexpected success shows up as a plain
    // mismatch beside the case name.
    EXPECT_EQ(result ? std::string("(parsed)") : result.message(), c.error) << c.what;
  }
}

TEST(PcbLib, UnreadableFile) {
  auto result = ::test::asJson(readPcbLib("/nonexistent/dir/Part.IntLib"));
  ASSERT_FALSE(result);
  // The prefix names .PcbLib even for an .IntLib path; the path itself tells which file failed.
  EXPECT_EQ(result.message(), "read .PcbLib: /nonexistent/dir/Part.IntLib");
}

}  // namespace
}  // namespace pf
