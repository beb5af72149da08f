/*
 * Builds each labelled line as one string, colours only the label, then writes and flushes it. The
 * colour choice is made afresh on each call from the environment and the target stream, so stdout
 * and stderr can differ.
 */
#include "common/output.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pf {

bool colorEnabled(std::FILE* stream) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  // Any value but "0" forces colour, even into a pipe, because this returns before the terminal
  // check; a non-empty NO_COLOR has already won by here.
  if (force != nullptr && std::strcmp(force, "0") != 0) return true;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return isatty(fileno(stream)) == 1;
}

std::string styled(std::FILE* stream, std::string_view sgr, std::string_view text) {
  if (!colorEnabled(stream)) return std::string(text);
  return "\x1b[" + std::string(sgr) + "m" + std::string(text) + "\x1b[0m";
}

namespace {
void labelled(std::FILE* stream, std::string_view sgr, std::string_view label, std::string_view message) {
  std::string line = styled(stream, sgr, label);
  line += ' ';
  line += message;
  line += '\n';
  // One write for the whole line keeps label and message together.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}
}  // namespace

void printOk(std::string_view message) { labelled(stdout, "1;32", "OK:", message); }
void printError(std::string_view message) { labelled(stderr, "1;31", "ERROR:", message); }
void printHint(std::string_view message) { labelled(stderr, "1;33", "Hint:", message); }

}  // namespace pf
