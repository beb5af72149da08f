#include "cli/view_library.h"

namespace pf::cli {

Status runViewLibrary(const CliCommand&) { return fail("view-library is not built yet"); }

}  // namespace pf::cli
