// Altium's binary footprint records: the `Data` stream of one footprint
// storage, turned into the common footprint document (millimetres on KiCad's
// axes, y down).
#pragma once
#include <optional>
#include <string_view>

#include "footprint/footprint_model.h"

namespace pf {

// One pad from its designator block and geometry block; nullopt when the
// geometry block is too short to hold the fields the pad needs.
std::optional<FootprintPad> altiumPad(std::string_view designator, std::string_view geometry);

// The footprint document of one `Data` stream. A stream too short for its
// name block yields a document named `storage_name` with its parse error.
FootprintDocument parseFootprintData(std::string_view data, std::string_view storage_name);

}  // namespace pf
