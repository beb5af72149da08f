// Parses the argument vector into a Cli: exactly one subcommand with typed,
// defaulted values. Help, version and usage errors end in a ParseOutcome the
// caller prints and exits with (0 for help/version, 2 for errors).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pf::cli {

using Value = std::variant<bool, uint64_t, double, std::string, std::vector<double>, std::vector<std::string>>;

struct CliCommand {
  std::string name;                    // "view", "place-pin1", …
  std::map<std::string, Value> values;  // by long option name or positional name; defaults applied

  bool has(const std::string& key) const { return values.count(key) > 0; }
  bool flag(const std::string& key) const;
  uint64_t number(const std::string& key) const;  // port, u64, u32, count
  uint16_t port() const { return static_cast<uint16_t>(number("port")); }
  std::string text(const std::string& key) const;  // "" when absent
  std::optional<std::string> optText(const std::string& key) const;
  std::vector<double> numbers(const std::string& key) const;
  // Every value of a repeatable positional (a single one as a list of one).
  std::vector<std::string> texts(const std::string& key) const;
};

struct Cli {
  CliCommand command;
};

struct ParseOutcome {
  std::optional<Cli> cli;  // set on success
  std::string output;      // help, version or error text (ends with a newline)
  bool to_stderr = false;
  int exit_code = 0;
};

ParseOutcome parseArgs(const std::vector<std::string>& args);  // args without argv[0]

// Help pages (also used by `help <sub>`).
std::string topHelp(bool long_form);
std::string commandHelp(const std::string& name, bool long_form);

}  // namespace pf::cli
