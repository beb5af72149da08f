// The command line's labelled lines: bold green "OK:" on stdout, bold red
// "ERROR:" and bold yellow "Hint:" on stderr. Colour follows NO_COLOR,
// CLICOLOR, CLICOLOR_FORCE, TERM and whether the stream is a terminal.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace pf {

bool colorEnabled(std::FILE* stream);

// Wraps `text` in the SGR sequence `sgr` (e.g. "1;32") when `stream` takes colour.
std::string styled(std::FILE* stream, std::string_view sgr, std::string_view text);

void printOk(std::string_view message);
void printError(std::string_view message);
void printHint(std::string_view message);

}  // namespace pf
