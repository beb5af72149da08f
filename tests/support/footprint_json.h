// A reader's result in the JSON shape the routes serve, which is what the
// reader tests assert on.
#pragma once
#include "common/json.h"
#include "common/result.h"
#include "footprint/footprint_model.h"

namespace test {

template <class Doc>
pf::Result<pf::Json> asJson(const pf::Result<Doc>& read) {
  if (!read) return read.error();
  return pf::toJson(*read);
}

}  // namespace test
