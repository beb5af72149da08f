// libFuzzer target for the KiCad footprint reader. Seed it with
// tests/fixtures/kicad_mod. Any crash, hang or sanitizer report is a bug:
// every text must end in a document or "unexpected end of sexpr".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "footprint/kicad_footprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = pf::parseKicadFootprint(text);
  if (doc) {
    const pf::Json json = pf::toJson(*doc);
    (void)pf::compactJson(json);
    if (json["pad_count"] != json["pads"].size()) __builtin_trap();
  } else if (doc.message() != "unexpected end of sexpr") {
    __builtin_trap();
  }
  return 0;
}
