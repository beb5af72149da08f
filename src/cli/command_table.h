// The command-line surface: every subcommand with its arguments, value
// types, defaults and help texts, in the order the help lists them.
//
// The parser is our own small table-driven one because the help and error
// texts must match the established wording exactly (the usual parser phrasing
// of "error: …", "Usage: …", "For more information, try '--help'.").
#pragma once
#include <string>
#include <vector>

namespace pf::cli {

enum class ValueType { Port, U64, U32, Count, Number, Path, Text, Flag };

struct OptionSpec {
  std::string name;        // long name without dashes
  char short_name = 0;     // e.g. 'f' for console --follow
  std::string value_name;  // "PORT"; empty for flags
  ValueType type = ValueType::Text;
  std::string default_value;  // empty = none
  std::string help;
  int num_values = 1;  // 0 for flags, 2 for --xy
  std::vector<std::string> conflicts;
};

struct PositionalSpec {
  std::string name;  // "FILE"
  bool required = true;
  std::string help;
  bool many = false;  // takes every remaining argument ("<DIR>...")
};

struct CommandSpec {
  std::string name;
  std::string about;       // the command list and -h
  std::string long_about;  // --help; empty = same as about
  std::vector<PositionalSpec> positionals;
  std::vector<OptionSpec> options;
};

inline constexpr const char* kProgram = "narvo-pinforge";

const std::vector<CommandSpec>& commandTable();
const CommandSpec* findCommand(const std::string& name);

std::string topAbout();
std::string topLongAbout();

// How an option is shown in errors and help: "--port <PORT>", "--xy <X_MM> <Y_MM>", "--json".
std::string optionDisplay(const OptionSpec& o);

}  // namespace pf::cli
