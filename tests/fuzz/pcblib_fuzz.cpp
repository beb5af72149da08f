// libFuzzer target for the compound-file and PcbLib readers. Seed it with
// tests/fixtures/altium. Any crash, hang, sanitizer report or runaway
// allocation is a bug: hostile libraries must end in an error value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pcblib/cfb.h"
#include "pcblib/pcblib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The container alone, without the 1 MiB padding, so short inputs reach
  // the size checks and every stream chain gets walked.
  if (auto file = pf::openCfb(bytes)) {
    for (uint32_t id = 0; id < file->entries.size(); ++id) {
      (void)pf::cfbChildren(*file, id);
      if (file->entries[id].kind() == pf::CfbKind::Stream) (void)pf::cfbReadStream(*file, id);
    }
  }

  auto doc = pf::parsePcbLib(bytes);
  if (doc) (void)pf::toJson(*doc).dump();
  return 0;
}
