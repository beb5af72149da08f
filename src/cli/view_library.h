// `view-library DIR`: prepares a chip session from its library directory and
// then serves like `view`.
#pragma once
#include "cli/parser.h"
#include "common/result.h"

namespace pf::cli {

Status runViewLibrary(const CliCommand& c);

}  // namespace pf::cli
