/*
 * Picks the handler for the parsed subcommand by name, runs it, and maps the Status it returns to
 * a process exit code, with failures written to stderr.
 */
#include "cli/dispatch.h"

#include <cstdio>
#include <functional>
#include <map>

#include "cli/detect_command.h"
#include "cli/lifecycle.h"
#include "cli/view_command.h"
#include "cli/viewer_commands.h"
#include "cli/workspace.h"
#include "cli/view_library.h"

namespace pf::cli {

int dispatch(const Cli& cli) {
  const CliCommand& c = cli.command;
  // Handled before the table because revealPath takes the path alone and its result is itself the
  // exit code, so no error line is added here.
  if (c.name == "reveal") return revealPath(c.text("PATH"));
  static const std::map<std::string, std::function<Status(const CliCommand&)>> handlers = {
      {"view", runView},
      {"view-library", runViewLibrary},
      {"stop", runStop},
      {"status", runStatus},
      {"health", runStatus},
      {"open", runOpen},
      {"install", runInstall},
      {"list-components", runListComponents},
      {"isolate", runVisibilityCommand},
      {"show", runVisibilityCommand},
      {"hide", runVisibilityCommand},
      {"show-all", runVisibilityCommand},
      {"frame", runVisibilityCommand},
      {"screenshot", runScreenshot},
      {"eval", runEval},
      {"console", runConsole},
      {"detect", runDetect},
      {"place-pin1", runPlacePin1},
      {"set-overlay", runSetOverlay},
      {"sign-off", runSignOff},
      {"restart", runRestart},
  };
  // A name without an entry becomes a failed Status, so it prints and exits with 1 like a
  // handler's own failure.
  auto it = handlers.find(c.name);
  Status outcome = it == handlers.end() ? Status(fail("no handler for " + c.name)) : it->second(c);
  if (outcome) return 0;
  std::string line = "Error: " + outcome.message() + "\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace pf::cli
