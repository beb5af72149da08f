// libFuzzer target for the Fusion/Eagle library scanner. Seed it with
// tests/fixtures/eagle. The first input byte picks the hint and pin count,
// so the scoring paths are fuzzed too; the scanner never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "footprint/eagle_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kHints[] = {"QFN", "soic", "BGA", "", "DIP"};
  const uint8_t mode = data[0];
  std::optional<std::string> hint;
  if (mode & 0x80) hint = kHints[mode % 5];
  std::optional<uint64_t> pins;
  if (mode & 0x40) pins = mode & 0x3F;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  pf::Json doc = pf::toJson(pf::parseEagleLibrary(text, hint, pins));
  (void)pf::compactJson(doc);
  if (doc["pad_count"] != doc["pads"].size()) __builtin_trap();
  return 0;
}
