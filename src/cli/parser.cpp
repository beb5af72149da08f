/*
 * Turns the argument list into either a command with typed values or a text to print with its exit
 * code. parseArgs settles help, version and unknown subcommands, then parseSub walks the remaining
 * arguments once, matching them against the command's spec and converting each option's value by
 * its declared type. Defaults are filled in last through the same conversion. Handlers later read
 * the values by name through the CliCommand getters. Help and usage lines are rendered from the
 * same command table that drives the parsing, so a change to a spec shows in both.
 */
#include "cli/parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "cli/command_table.h"
#include "common/files.h"
#include "common/output.h"
#include "common/version.h"

namespace pf::cli {

bool CliCommand::flag(const std::string& key) const {
  // A missing key and a value of another type both give false. The getters below follow the same
  // pattern with 0, an empty text or an empty list, so a misspelt key raises no error.
  auto it = values.find(key);
  return it != values.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}
uint64_t CliCommand::number(const std::string& key) const {
  // A result of 0 may be a given 0 or no value at all. Number options are stored as lists of
  // doubles, so they are read with numbers(), not here.
  auto it = values.find(key);
  return it != values.end() && std::holds_alternative<uint64_t>(it->second) ? std::get<uint64_t>(it->second) : 0;
}
std::string CliCommand::text(const std::string& key) const { return optText(key).value_or(""); }
std::optional<std::string> CliCommand::optText(const std::string& key) const {
  // Unlike text(), this tells an absent value from an empty one. For a repeatable positional it
  // gives the first entry.
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const auto* many = std::get_if<std::vector<std::string>>(&it->second))
    return many->empty() ? std::nullopt : std::optional<std::string>(many->front());
  if (!std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}
std::vector<std::string> CliCommand::texts(const std::string& key) const {
  auto it = values.find(key);
  // A single text comes back as a list of one, so callers need not know whether the positional is
  // repeatable.
  if (it == values.end()) return {};
  if (const auto* many = std::get_if<std::vector<std::string>>(&it->second)) return *many;
  if (const auto* one = std::get_if<std::string>(&it->second)) return {*one};
  return {};
}
std::vector<double> CliCommand::numbers(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end() || !std::holds_alternative<std::vector<double>>(it->second)) return {};
  return std::get<std::vector<double>>(it->second);
}

namespace {

// ---- help rendering ---------------------------------------------------------

std::string bold(std::string_view s) { return styled(stdout, "1;4", s); }

std::string usageFor(const CommandSpec& c, bool required_only = false) {
  // required_only gives the short form shown when arguments are missing: it drops [OPTIONS] and
  // the optional positionals and keeps only what must be typed.
  std::string u = std::string(kProgram) + " " + c.name;
  bool hasOptional = !c.options.empty();
  if (hasOptional && !required_only) u += " [OPTIONS]";
  for (const auto& p : c.positionals) {
    const std::string dots = p.many ? "..." : "";
    if (p.required) u += " <" + p.name + ">" + dots;
    else if (!required_only) u += " [" + p.name + "]" + dots;
  }
  return u;
}

std::string topUsage() { return std::string(kProgram) + " <COMMAND>"; }

struct Row {
  std::string left, right;
};

std::string renderRows(const std::vector<Row>& rows) {
  // The first pass finds the longest left column, the second pads to it plus two blanks: with
  // lefts of 6 and 10 bytes, the shorter gets 10 - 6 + 2 = 6 blanks. Widths count bytes, so escape
  // codes in a left column would break the alignment.
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string out;
  for (const auto& r : rows) {
    std::string line = r.left;
    if (!r.right.empty()) line += std::string(width - r.left.size() + 2, ' ') + r.right;
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string topHelp(bool long_form) {
  std::string out = (long_form ? topLongAbout() : topAbout()) + "\n\n";
  out += bold("Usage:") + " " + topUsage() + "\n\n" + bold("Commands:") + "\n";
  std::vector<Row> rows;
  for (const auto& c : commandTable()) rows.push_back({"  " + c.name, c.about});
  // Added by hand because parseArgs handles "help" itself, before it looks in the command table.
  rows.push_back({"  help", "Print this message or the help of the given subcommand(s)"});
  out += renderRows(rows);
  out += "\n" + bold("Options:") + "\n";
  out += renderRows({{"  -h, --help", long_form ? "Print help (see a summary with '-h')"
                                                 : "Print help (see more with '--help')"},
                     {"  -V, --version", "Print version"}});
  return out;
}

std::string commandHelp(const std::string& name, bool long_form) {
  const CommandSpec* c = findCommand(name);
  // An unknown name falls back to the top-level help, so callers that want an error must check the
  // name first, as parseArgs does.
  if (c == nullptr) return topHelp(long_form);
  bool hasLong = !c->long_about.empty();
  std::string out = (long_form && hasLong ? c->long_about : c->about) + "\n\n";
  out += bold("Usage:") + " " + usageFor(*c) + "\n";
  if (!c->positionals.empty()) {
    out += "\n" + bold("Arguments:") + "\n";
    std::vector<Row> rows;
    for (const auto& p : c->positionals) {
      std::string left = p.required ? "<" + p.name + ">" : "[" + p.name + "]";
      if (p.many) left += "...";
      rows.push_back({"  " + left, p.help});
    }
    out += renderRows(rows);
  }
  out += "\n" + bold("Options:") + "\n";
  std::vector<Row> rows;
  for (const auto& o : c->options) {
    // Six blanks stand in for "  -x, ", so long names line up whether or not there is a short one.
    std::string left = o.short_name ? std::string("  -") + o.short_name + ", " : std::string("      ");
    left += optionDisplay(o);
    std::string right = o.help;
    if (!o.default_value.empty()) {
      if (!right.empty()) right += ' ';
      right += "[default: " + o.default_value + "]";
    }
    rows.push_back({left, right});
  }
  // The other help form is mentioned only when the command has a long text; otherwise both forms
  // are the same.
  rows.push_back({"  -h, --help", hasLong ? (long_form ? "Print help (see a summary with '-h')"
                                                        : "Print help (see more with '--help')")
                                          : "Print help"});
  out += renderRows(rows);
  return out;
}

namespace {

// ---- value parsing (texts as the usual integer and float parsers word them) --

std::optional<std::string> parseUnsigned(const std::string& s, uint64_t& out) {
  // The returned text is the error; nullopt means success, and only then is out written. A leading
  // '-' counts as an invalid digit here.
  if (s.empty()) return "cannot parse integer from empty string";
  size_t i = 0;
  if (s[0] == '+') {
    i = 1;
    if (s.size() == 1) return "invalid digit found in string";
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return "invalid digit found in string";
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With the maximum
    // 18446744073709551615 and v at 1844674407370955161, a next digit of 5 just fits, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return "number too large to fit in target type";
    v = v * 10 + d;
  }
  out = v;
  return std::nullopt;
}

// Ranged integers are read as signed 64-bit first, then range-checked, so
// "-1" reports the range rather than a digit error.
std::optional<std::string> parseRanged(const std::string& s, uint64_t max, uint64_t& out) {
  if (s.empty()) return "cannot parse integer from empty string";
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
    if (s.size() == 1) return "invalid digit found in string";
  }
  uint64_t v = 0;
  // The negative side reaches one further than the positive, as in a signed 64-bit integer.
  const uint64_t limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return "invalid digit found in string";
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) return neg ? "number too small to fit in target type" : "number too large to fit in target type";
    v = v * 10 + d;
  }
  // "-0" passes as 0, while "-1" for a port gives "-1 is not in 0..=65535", the same wording as
  // 70000 gets below.
  if (neg && v != 0) return s + " is not in 0..=" + std::to_string(max);
  if (v > max) return s + " is not in 0..=" + std::to_string(max);
  out = v;
  return std::nullopt;
}

std::optional<std::string> parseFloat(const std::string& s, double& out) {
  // The text is checked by hand first because strtod alone would also take hex, leading blanks and
  // trailing junk.
  std::string body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  std::string lower = toLower(body);
  // Infinity and NaN are accepted as values, so code that uses the numbers can't assume they are
  // finite.
  if (lower == "inf" || lower == "infinity") {
    out = neg ? -INFINITY : INFINITY;
    return std::nullopt;
  }
  if (lower == "nan") {
    out = NAN;
    return std::nullopt;
  }
  if (body.empty()) return "cannot parse float from empty string";
  // Decimal digits with an optional point and exponent; no hex, no blanks.
  size_t i = 0, digits = 0;
  while (i < body.size() && isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point were counted together, so "5." and ".5" pass and "." fails.
  if (digits == 0) return "invalid float literal";
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && isdigit(static_cast<unsigned char>(body[i]))) ++i, ++expDigits;
    if (expDigits == 0) return "invalid float literal";
  }
  // Leftover characters make the whole text invalid: "1.5mm" stops at index 3 of 5.
  if (i != body.size()) return "invalid float literal";
  // Converts the original text, sign included. A value too large for a double, such as "1e999",
  // becomes infinity instead of an error.
  out = std::strtod(s.c_str(), nullptr);
  return std::nullopt;
}

bool looksLikeNumber(const std::string& s) {
  // Used to tell a negative number such as "-3" from an unknown option.
  double d;
  return !parseFloat(s, d).has_value();
}

// ---- errors -----------------------------------------------------------------

ParseOutcome usageError(const std::string& message, const std::string& usage) {
  // cli stays empty, which tells main to print the output and exit with this code instead of
  // dispatching.
  ParseOutcome o;
  o.to_stderr = true;
  o.exit_code = 2;
  o.output = styled(stderr, "1;31", "error:") + " " + message + "\n\n" + styled(stderr, "1;4", "Usage:") + " " +
             usage + "\n\nFor more information, try '--help'.\n";
  return o;
}

ParseOutcome printed(std::string text, int code = 0, bool err = false) {
  ParseOutcome o;
  o.output = std::move(text);
  o.exit_code = code;
  o.to_stderr = err;
  return o;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

ParseOutcome parseSub(const CommandSpec& spec, const std::vector<std::string>& args, size_t start) {
  CliCommand cmd;
  cmd.name = spec.name;
  // Names of the options stored so far, used to refuse repeats and conflicts.
  std::set<std::string> seen;
  std::vector<std::string> order;  // options in the order they appeared, for conflicts
  // Index of the positional to fill next. It never moves past a repeatable one, which therefore
  // takes all later positionals.
  size_t nextPos = 0;
  bool onlyPositionals = false;
  const std::string usage = usageFor(spec);

  // Checks, converts and stores one option; a returned outcome is an error the caller must pass on
  // at once. Except for flags, raw must hold at least one text.
  auto store = [&](const OptionSpec& o, const std::vector<std::string>& raw) -> std::optional<ParseOutcome> {
    const std::string display = optionDisplay(o);
    if (seen.count(o.name)) return usageError("the argument " + quote(display) + " cannot be used multiple times", usage);
    // Only the conflicts listed by the option being stored are compared with earlier ones, so a
    // pair is caught in both orders when each lists the other.
    for (const auto& other : o.conflicts) {
      if (!seen.count(other)) continue;
      for (const auto& os : spec.options)
        if (os.name == other)
          return usageError("the argument " + quote(optionDisplay(os)) + " cannot be used with " + quote(display),
                            usage);
    }
    seen.insert(o.name);
    order.push_back(o.name);
    auto invalid = [&](const std::string& v, const std::string& reason) {
      return usageError("invalid value " + quote(v) + " for " + quote(display) + ": " + reason, usage);
    };
    // The type chosen here decides which getter works later: flag() for bool, number() for
    // integers, numbers() for lists of doubles, text() for strings.
    switch (o.type) {
      case ValueType::Flag:
        cmd.values[o.name] = true;
        break;
      case ValueType::Port:
      case ValueType::U32: {
        uint64_t v = 0;
        if (auto e = parseRanged(raw[0], o.type == ValueType::Port ? 65535 : 4294967295ULL, v)) return invalid(raw[0], *e);
        cmd.values[o.name] = v;
        break;
      }
      case ValueType::U64:
      case ValueType::Count: {
        uint64_t v = 0;
        if (auto e = parseUnsigned(raw[0], v)) return invalid(raw[0], *e);
        cmd.values[o.name] = v;
        break;
      }
      case ValueType::Number: {
        std::vector<double> nums;
        for (const auto& r : raw) {
          double d = 0;
          if (auto e = parseFloat(r, d)) return invalid(r, *e);
          nums.push_back(d);
        }
        cmd.values[o.name] = nums;
        break;
      }
      case ValueType::Path:
      case ValueType::Text:
        cmd.values[o.name] = raw[0];
        break;
    }
    return std::nullopt;
  };

  for (size_t i = start; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the first "--" is swallowed; after it everything is positional, including a second "--"
    // or "-h".
    if (!onlyPositionals && a == "--") {
      onlyPositionals = true;
      continue;
    }
    // Help is answered as soon as it is met, so missing arguments don't matter, but an error
    // further left is reported first.
    if (!onlyPositionals && (a == "-h" || a == "--help")) return printed(commandHelp(spec.name, a == "--help"));
    const OptionSpec* opt = nullptr;
    std::optional<std::string> inlineValue;
    if (!onlyPositionals && a.size() > 2 && a[0] == '-' && a[1] == '-') {
      std::string name = a.substr(2);
      // Splits at the first '=', so "--name=a=b" has the value "a=b" and "--name=" has an empty
      // value, which still counts as given.
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      for (const auto& o : spec.options)
        if (o.name == name) opt = &o;
      if (opt == nullptr) return usageError("unexpected argument " + quote(a) + " found", usage);
    } else if (!onlyPositionals && a.size() == 2 && a[0] == '-' && a[1] != '-') {
      for (const auto& o : spec.options)
        if (o.short_name == a[1]) opt = &o;
      // If no short option matches, "-5" goes on as a positional, while "-x" is an error.
      if (opt == nullptr && !looksLikeNumber(a)) return usageError("unexpected argument " + quote(a) + " found", usage);
    } else if (!onlyPositionals && a.size() > 1 && a[0] == '-' && !looksLikeNumber(a)) {
      // Short options can't be bundled or carry an attached value, so "-ab" and "-p80" end here.
      return usageError("unexpected argument " + quote(a) + " found", usage);
    }
    if (opt == nullptr) {
      if (nextPos >= spec.positionals.size()) return usageError("unexpected argument " + quote(a) + " found", usage);
      const PositionalSpec& pos = spec.positionals[nextPos];
      if (pos.many) {
        // The list is created on the first value and extended afterwards. std::get throws if an
        // option of the same name has stored another type, so the names in a spec must differ.
        auto it = cmd.values.try_emplace(pos.name, std::vector<std::string>{}).first;
        std::get<std::vector<std::string>>(it->second).push_back(a);
        continue;
      }
      cmd.values[pos.name] = a;
      ++nextPos;
      continue;
    }
    std::vector<std::string> raw;
    if (opt->type == ValueType::Flag) {
      if (inlineValue)
        return usageError("unexpected value " + quote(*inlineValue) + " for " + quote(optionDisplay(*opt)) +
                              " found; no more were expected",
                          usage);
    } else {
      if (inlineValue) raw.push_back(*inlineValue);
      // Negative numbers are values only where numbers are expected (--xy).
      auto takesValue = [&](const std::string& v) {
        // A text starting with '-' is not taken as a value, so a forgotten value is reported
        // instead of swallowing the next option. "-" alone is accepted, and a value after '='
        // skips this test.
        if (v.empty() || v[0] != '-' || v == "-") return true;
        return opt->type == ValueType::Number && looksLikeNumber(v);
      };
      // An inline value counts as the first one. With num_values 2, both "--xy 3 -4" and "--xy=3
      // -4" yield 3 and -4, and i moves past what was taken.
      while (static_cast<int>(raw.size()) < opt->num_values && i + 1 < args.size() && takesValue(args[i + 1]))
        raw.push_back(args[++i]);
      if (raw.empty())
        return usageError("a value is required for " + quote(optionDisplay(*opt)) + " but none was supplied", usage);
      if (static_cast<int>(raw.size()) < opt->num_values)
        return usageError(std::to_string(opt->num_values) + " values required for " + quote(optionDisplay(*opt)) +
                              " but " + std::to_string(raw.size()) + " was provided",
                          usage);
    }
    if (auto err = store(*opt, raw)) return *err;
  }

  std::vector<std::string> missing;
  // A repeatable positional stays at nextPos even when filled, hence the extra look into
  // cmd.values. All missing names are gathered into one message.
  for (size_t p = nextPos; p < spec.positionals.size(); ++p)
    if (spec.positionals[p].required && !cmd.values.count(spec.positionals[p].name))
      missing.push_back("<" + spec.positionals[p].name + ">" + (spec.positionals[p].many ? "..." : ""));
  if (!missing.empty()) {
    std::string msg = "the following required arguments were not provided:";
    for (const auto& m : missing) msg += "\n  " + styled(stderr, "32", m);
    return usageError(msg, usageFor(spec, true));
  }
  // Afterwards every flag has an entry, while an option that was not given and has no default
  // stays absent, so optText can report it as missing.
  for (const auto& o : spec.options) {
    if (cmd.values.count(o.name)) continue;
    if (o.type == ValueType::Flag) {
      cmd.values[o.name] = false;
    } else if (!o.default_value.empty()) {
      // A default is one raw text and goes through the same checks as typed input, so it must suit
      // the option's type and is also subject to its conflicts.
      std::vector<std::string> raw{o.default_value};
      seen.erase(o.name);
      if (auto err = store(o, raw)) return *err;
    }
  }
  ParseOutcome ok;
  ok.cli = Cli{cmd};
  return ok;
}

}  // namespace

ParseOutcome parseArgs(const std::vector<std::string>& args) {
  // Running with no arguments prints the short help, but on stderr with exit code 2, as for a
  // usage error.
  if (args.empty()) return printed(topHelp(false), 2, true);
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") return printed(topHelp(first == "--help"));
  if (first == "-V" || first == "--version") return printed(std::string(kProgram) + " " + kPinforgeVersion + "\n");
  if (first == "help") {
    if (args.size() == 1) return printed(topHelp(true));
    if (findCommand(args[1]) == nullptr && args[1] != "help")
      return usageError("unrecognized subcommand " + quote(args[1]), topUsage());
    return printed(args[1] == "help" ? topHelp(true) : commandHelp(args[1], true));
  }
  // Options of a subcommand must follow its name; any other leading dash is refused here.
  if (!first.empty() && first[0] == '-') return usageError("unexpected argument " + quote(first) + " found", topUsage());
  const CommandSpec* spec = findCommand(first);
  if (spec == nullptr) return usageError("unrecognized subcommand " + quote(first), topUsage());
  return parseSub(*spec, args, 1);
}

}  // namespace pf::cli
