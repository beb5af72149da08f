// Runs the one handler of the parsed subcommand and turns its outcome into
// the exit status ("Error: <message>" and 1 on failure).
#pragma once
#include "cli/parser.h"

namespace pf::cli {

int dispatch(const Cli& cli);

}  // namespace pf::cli
