// Server lifecycle commands: stop, status, health, open, install, restart.
#pragma once
#include <string>

#include "cli/parser.h"
#include "common/result.h"

namespace pf::cli {

Status runStop(const CliCommand& c);
Status runStatus(const CliCommand& c);  // status and health
Status runOpen(const CliCommand& c);
Status runInstall(const CliCommand& c);
Status runRestart(const CliCommand& c);

// The skill document carried inside the executable.
extern const char* const kSkillDocument;

std::string homeDir();  // HOME when set and non-empty, else "/root"

}  // namespace pf::cli
