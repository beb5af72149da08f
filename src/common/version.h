// The release this build is: printed by --version and written into every
// sign-off record. CMakeLists.txt reads the project version from this line.
#pragma once

namespace pf {

inline constexpr const char* kPinforgeVersion = "0.1.0";

}  // namespace pf
