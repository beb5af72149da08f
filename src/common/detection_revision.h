// The revision of the B-rep chip detection. narvo-meshcast stamps it into
// every detection it writes; the content-hash cache keys entries by the STEP's
// bytes alone, so an entry whose detection carries another revision was made
// by other rules and is converted again rather than served.
#pragma once
#include "common/json.h"

namespace pf {

inline constexpr int kDetectionRevision = 8;

// True when the step metadata's detection carries this revision.
inline bool currentDetection(const Json& stepMeta) {
  const Json* detection = member(stepMeta, "detection");
  if (detection == nullptr || !detection->is_object()) return false;
  const Json* revision = member(*detection, "revision");
  return revision != nullptr && revision->is_number_integer() && revision->get<int>() == kDetectionRevision;
}

}  // namespace pf
