/*
 * Describes the command line as data: every subcommand with its help texts, positional arguments
 * and options, and the lookups that read this data. buildTable fills a list through small helpers
 * that make the common options. commandTable builds that list on first use and keeps it, and
 * findCommand searches it by name. Nothing here parses arguments or runs a command; a new
 * subcommand is described by one more entry in the list.
 */
#include "cli/command_table.h"

namespace pf::cli {

namespace {

// Defaults are held as text whatever the option's type, so a command can pass its own default or
// help without a new helper. The 1 is the number of values the option takes, and the empty braces
// mean that it conflicts with nothing.
OptionSpec port(const std::string& def = "8871", const std::string& help = "") {
  return {"port", 0, "PORT", ValueType::Port, def, help, 1, {}};
}
// Five seconds unless the command says otherwise, as screenshot does with "10".
OptionSpec timeoutSecs(const std::string& def = "5", const std::string& help = "") {
  return {"timeout-secs", 0, "TIMEOUT_SECS", ValueType::U64, def, help, 1, {}};
}
// A flag takes no value, hence the count of 0 and the empty value name and default. The short
// letter comes last here but second in OptionSpec, so mind the order when moving between the two
// forms.
OptionSpec flag(const std::string& name, const std::string& help, char short_name = 0) {
  return {name, short_name, "", ValueType::Flag, "", help, 0, {}};
}
// An empty `def` means the table states no default, as for --level and --corner.
OptionSpec text(const std::string& name, const std::string& value_name, const std::string& def,
                const std::string& help = "") {
  return {name, 0, value_name, ValueType::Text, def, help, 1, {}};
}

// Shared by status and health. list-components and detect bring their own text, because their JSON
// replaces a tree and a report. Adjacent literals are joined without a gap, so each piece needs
// its own space at the break.
const char* kJsonHelp =
    "Print result as a single JSON line (machine-parseable). Per loomwork/skills/narvo-cli-design — every status "
    "command supports `--json` so AI agents can consume it without scraping OK:/ERROR: lines";
const char* kNoOpenHelp = "Skip opening the Tessera webview tab (for headless test runs)";

// Entries keep the order in which they are pushed. Each holds the name, the short help, the long
// help (empty where the short one is enough), the positional arguments and the options. The
// helpers return fresh values, so changing an option in one command leaves the others alone.
std::vector<CommandSpec> buildTable() {
  std::vector<CommandSpec> t;
  // The true after FILE marks the argument as required.
  t.push_back({"view",
               "Open a chip in the Tessera webview tab. Loads the STEP via service-meshcast (cached on disk by content "
               "hash) and pulls the step-meta sidecar so detection can run on B-rep data",
               "",
               {{"FILE", true, "Path to a .step or .stp file"}},
               {port(), flag("no-open", kNoOpenHelp), text("tab-name", "TAB_NAME", "STEP Viewer"),
                text("display-icon", "DISPLAY_ICON", "mdi:cube-outline")}});
  // Same options as view, but with another default tab name and icon.
  t.push_back({"view-library",
               "Open a chip from a part-harvester library directory. Pulls the .step, .kicad_mod footprint, datasheet "
               "PDF, and info.json manifest from `<part-harvester>/library/<MPN>/`",
               "",
               {{"DIR", true,
                 "Path to a part-harvester library directory. Example: "
                 "`~/work/part-harvester/library/TPS62840DLCR`"}},
               {port(), flag("no-open", kNoOpenHelp), text("tab-name", "TAB_NAME", "Pinforge"),
                text("display-icon", "DISPLAY_ICON", "mdi:chip")}});
  t.push_back({"stop", "Stop a running narvo-pinforge server on the given port", "", {}, {port()}});
  t.push_back({"status", "Print status of the running narvo-pinforge server", "", {}, {port(), flag("json", kJsonHelp)}});
  // The defaults for name and icon are those of view, not of view-library; a tab re-attached under
  // the other name needs both options given.
  t.push_back({"open",
               "Re-attach the webview tab without restarting the server",
               "",
               {},
               {port(), text("tab-name", "TAB_NAME", "STEP Viewer"),
                text("display-icon", "DISPLAY_ICON", "mdi:cube-outline")}});
  t.push_back({"health", "Health check against a running server", "", {}, {port(), flag("json", kJsonHelp)}});
  // No port option, unlike the commands that address a running server.
  t.push_back({"install",
               "Install binary to ~/.local/bin/, drop SKILL.md, install completions",
               "",
               {},
               {flag("skill-only", "Skip copying the binary; only drop SKILL.md")}});
  t.push_back({"list-components",
               "Print the discovered scene-graph component tree (one row per node)",
               "",
               {},
               {flag("json", "Print as JSON instead of indented tree"), timeoutSecs(), port()}});
  // The commands from here to frame share one pair of options, the timeout and the port. A port
  // other than the default must be given to each of them.
  t.push_back({"isolate",
               "Hide every other top-level subtree and frame the camera on the named node",
               "",
               {{"NAME", true, "Friendly name of the node to isolate"}},
               {timeoutSecs(), port()}});
  t.push_back({"show", "Show the named node (and its descendants)", "", {{"NAME", true, ""}}, {timeoutSecs(), port()}});
  t.push_back({"hide", "Hide the named node (and its descendants)", "", {{"NAME", true, ""}}, {timeoutSecs(), port()}});
  // Takes no name, since it clears the overrides of all nodes at once, where show lifts only the
  // named one.
  t.push_back({"show-all", "Show all nodes (clear visibility overrides)", "", {}, {timeoutSecs(), port()}});
  // NAME is the one optional argument in the table: its second field is false.
  t.push_back({"frame",
               "Frame the camera on a named node, or the whole model when omitted",
               "",
               {{"NAME", false, "Optional node name to frame on. Whole model when omitted"}},
               {timeoutSecs(), port()}});
  // The defaults are 1600 by 1000. The output path has an empty default and is named only in the
  // help, so a change to the path used must be made in that text too.
  t.push_back({"screenshot",
               "Save a PNG screenshot of the current canvas",
               "",
               {},
               {{"out", 0, "OUT", ValueType::Path, "", "Output PNG path. Defaults to /tmp/narvo-pinforge-shot.png", 1, {}},
                {"width", 0, "WIDTH", ValueType::U32, "1600", "", 1, {}},
                {"height", 0, "HEIGHT", ValueType::U32, "1000", "", 1, {}},
                timeoutSecs("10"), port()}});
  // The value "5" is repeated because the help text is the second parameter and cannot be passed
  // without the first.
  t.push_back({"eval",
               "Run a JavaScript snippet inside the webview and print its result",
               "",
               {{"CODE", true,
                 "JS snippet to run inside the narvo-pinforge webview. Wrap `await` freely; the UI invokes via "
                 "AsyncFunction so top-level await works"}},
               {timeoutSecs("5", "How long to wait for the UI to return a result"), flag("quiet", ""), port()}});
  // 'f' gives --follow a short form. --since and --tail are written out in full because the
  // helpers cover only ports, timeouts, flags and text.
  t.push_back({"console",
               "Print the JavaScript console log forwarded from the webview",
               "",
               {},
               {flag("follow", "Follow mode — keep polling and print new messages", 'f'),
                {"since", 0, "SINCE", ValueType::U64, "0", "", 1, {}},
                {"tail", 0, "TAIL", ValueType::Count, "50", "", 1, {}},
                text("level", "LEVEL", "", "Comma-separated levels: log,warn,error"), port()}});
  // Has no options at all, not even a port, since the help says the work is delegated elsewhere.
  t.push_back({"reveal",
               "Reveal a file in the VS Code Explorer sidebar (delegates to narvo-vscode)",
               "",
               {{"PATH", true, "File or directory to reveal in the VS Code Explorer sidebar"}},
               {}});
  t.push_back({"detect",
               "Run detection headlessly on part-harvester dirs and print a report",
               "Run detection headlessly on one or more part-harvester chip directories (`detect lib/*`). Each STEP is "
               "converted (cached by content hash) and its B-rep is read by service-meshcast's /step-meta: contacts, "
               "exposed pad, body box, seating plane, up axis and pin-1 marker. The report checks them against the "
               "manifest (pin_count, body_size with the unit rescale, up_axis, pitch, exposed_pad) and against every "
               "footprint source (pin_count, pins_over_pads, pin1), and ends with a summary per check.\n\n"
               "Exit status: 0 when no check fails, 1 when a check of any chip fails (warnings do not fail), 2 on a "
               "usage error. MESHCAST_SERVICE_API may point at a load balancer in front of several narvo-meshcast "
               "replicas",
               {{"DIR", true, "Path to a part-harvester library directory (several may be given)", true}},
               {flag("json", "Print one JSON line per chip instead of human text"),
                {"jobs", 'j', "JOBS", ValueType::U32, "", "Chips detected at once [default: the number of cores]", 1, {}},
                {"report", 0, "FILE", ValueType::Path, "",
                 "Also write one self-contained HTML page: summary per check, status and package family, one "
                 "filterable row and one top-view drawing (pads over contacts) per chip", 1, {}},
                {"junit", 0, "FILE", ValueType::Path, "",
                 "Also write JUnit XML for CI: one test case per chip, one failure per failing check", 1, {}},
                flag("only-failing", "Print only the failing chips, each with its failing and warning checks"),
                port("8871", "Accepted for compatibility; the headless run starts no server")}});
  {
    // Built as a named value rather than in place, because the options need their conflict lists
    // filled in after the helpers have made them. The two empty braces are the arguments, of which
    // there are none, and the options, which are set further down.
    CommandSpec c{"place-pin1",
                  "Place a synthetic pin-1 indicator (corner / fp-marker / xy click)",
                  "Place a synthetic pin-1 indicator on the chip's top face — the CLI counterpart to the Pin-1 tab's "
                  "mode + shape pickers. Three placement modes (one is required):\n\n"
                  "--corner NW|NE|SW|SE      pick a corner manually --from-fp-marker          project the silkscreen "
                  "pin-1 marker from the first available footprint source onto the body top, snap to nearest corner — "
                  "chip + silkscreen agree by construction --xy <x> <y>              click-style placement at (x,y) mm "
                  "relative to chip body center --from-model-marker       the corner nearest the pin-1 marker the "
                  "model itself carries (found by the contacts step)\n\n"
                  "Three indicator shapes (--shape): dimple (default)  recessed cylinder, Ø 0.40 × 0.05 mm raisedDot   "
                  "      protruding cylinder, Ø 0.40 × 0.05 mm chamfer           angled cut on the body's top corner edge",
                  {},
                  {}};
    OptionSpec corner = text("corner", "CORNER", "");
    // The four placement modes exclude each other, and each one lists the other three. A fifth
    // mode has to be added to all of these lists as well as get its own. The lists only say what
    // cannot go together; that one mode is required is stated in the help text alone.
    corner.conflicts = {"from-fp-marker", "from-model-marker", "xy"};
    OptionSpec fromFp = flag("from-fp-marker", "");
    fromFp.conflicts = {"corner", "from-model-marker", "xy"};
    OptionSpec fromModel = flag("from-model-marker", "");
    fromModel.conflicts = {"corner", "from-fp-marker", "xy"};
    // The odd value name is deliberate: optionDisplay puts one pair of angle brackets around it,
    // so it prints as "--xy <X_MM> <Y_MM>". The 2 is the number of values taken, east first and
    // then north.
    OptionSpec xy{"xy", 0, "X_MM> <Y_MM", ValueType::Number, "",
                  "Two values: <x> <y> in mm relative to chip body center (east, north)", 2,
                  {"corner", "from-fp-marker", "from-model-marker"}};
    // The shape conflicts with nothing, as it goes with each of the modes. Its default is the same
    // "dimple" that SignoffChoices starts with.
    c.options = {corner, fromFp, fromModel, xy, text("shape", "SHAPE", "dimple"), port()};
    t.push_back(c);
  }
  // KIND and STATE are plain arguments here; the accepted words appear only in the help, so a new
  // layer kind needs its line there.
  t.push_back({"set-overlay",
               "Toggle a pinforge overlay layer (footprint / stock / faux-pcb / heatsink / solderjet)",
               "Toggle a pinforge overlay layer on/off — CLI parity for the buttons in the Footprint / Heatsink / "
               "Solder-jet tabs.\n\n"
               "Supported layer kinds: datasheet|kicad|fusion|altium     individual footprint sources stock           "
               "                   service-footlib authoritative ghost (will fetch on first show) all-sources         "
               "               every available user footprint at once faux-pcb                           1.6 mm FR4 "
               "plate w/ CSG-drilled holes heatsink                           auto-generated via grid under EP "
               "solderjet                          300 µm domes per pad pin1                               "
               "user-placed pin-1 indicator",
               {{"KIND", true, "Layer kind to toggle"}, {"STATE", true, "\"on\" or \"off\" (case-insensitive)"}},
               {port()}});
  // The long help has no full stop at its end, because the statement after this one continues it.
  t.push_back({"sign-off",
               "Sign off the loaded chip — writes <mpn>.pinforge.json + bakes <mpn>.pinforge.step",
               "Sign off the currently-loaded chip — runs the same gate-check flow as the Sign-off button. Writes "
               "<mpn>.pinforge.json sidecar and (if the service-meshcast /bake endpoint is deployed) the canonical "
               "<mpn>.pinforge.step. Per the plan, every downstream Narvo tool must prefer the baked .pinforge.step "
               "over the original input",
               {},
               {flag("force",
                     "Skip the canSignOff() gate check and force the sidecar write anyway. ONLY for triage / dry-run "
                     "debugging — bypasses pin-1 + measurement + footprint validation"),
                port()}});
  // t.back() is the sign-off entry only while this line directly follows its push_back. A command
  // inserted between the two would receive this text instead. The leading full stop closes the
  // last sentence of the help above.
  t.back().long_about += ".\n\nWaits for the bake (up to 200 s, past the server's 180 s limit). Exit status 0 when the "
                         "sidecar was written; 1 when a hard gate blocks (each blocking gate is named), the page is "
                         "not reachable, or the server refused the record";
  // The port default is 8872 here, where the other commands declare 8871, so a server on 8871 has
  // to be named with --port. The wait is called --timeout and is a U32 of 30 seconds, separate
  // from the --timeout-secs of the other commands.
  t.push_back({"restart",
               "Kill → optional rebuild → restart server → reload drover browser. One command",
               "Kill the running server, rebuild (if --build), restart it on the same port + chip library, and reload "
               "the drover browser window. One command replaces the 5-step restart cycle that kept tripping up the "
               "AI: kill → build → start → confirm alive → reload browser",
               {},
               {port("8872", "Port (default 8872)"),
                flag("build",
                     "Rebuild from the source tree in the current directory before restarting (`make release`, after "
                     "touching src/server/server.cpp)"),
                text("session", "SESSION", "pinforge", "Drover session ID to reload after restart"),
                {"timeout", 0, "TIMEOUT", ValueType::U32, "30", "Max seconds to wait for the server to become healthy",
                 1, {}}}});
  return t;
}

}  // namespace

const std::vector<CommandSpec>& commandTable() {
  // Built on the first call and kept until the program ends; C++ makes this initialisation happen
  // once even when threads race for it. The table is const, so references and pointers into it
  // stay valid.
  static const std::vector<CommandSpec> table = buildTable();
  return table;
}

const CommandSpec* findCommand(const std::string& name) {
  // Exact and case-sensitive, with no prefixes: "sign-off" is found, "Sign-off" and "sign" give
  // null. The loop must go by reference, since the address returned has to be that of the table's
  // entry and not of a copy.
  for (const auto& c : commandTable())
    if (c.name == name) return &c;
  return nullptr;
}

std::string topAbout() {
  return "STEP-native chip detection + footprint validation + sign-off — Tessera webview app + AI-drivable CLI";
}

std::string topLongAbout() {
  return "narvo-pinforge — STEP-native chip detection + footprint validation + sign-off.\n\n"
         "Loads a .step file (alongside its .kicad_mod footprint, datasheet PDF, and pinforge-spec.json manifest), "
         "reads the STEP's B-rep + assembly hierarchy directly via service-meshcast's `/step-meta` endpoint (NOT the "
         "GLB triangle mesh), runs detection in three modes (named PRODUCT walk → surface-type cluster → face-merge "
         "fallback), validates measurements, auto-recovers from Y-up vs Z-up, detects pin-1 on both chip and "
         "footprint, layers a 1.6mm faux PCB + heatsink vias + solder-jet domes, and on user sign-off bakes a "
         "`<mpn>.pinforge.step` (canonical) + shadow `.pinforge.glb` + sidecar JSON.\n\n"
         "Every UI verb has a JS API helper, an HTTP endpoint, and a CLI subcommand so an AI agent can drive the "
         "validator headlessly.\n\n"
         "See README.md for setup, the commands and the page.";
}

// Gives "--json" for a flag and "--port <PORT>" for an option with a value. The short letter is
// not included, so --jobs shows as "--jobs <JOBS>" without its j.
std::string optionDisplay(const OptionSpec& o) {
  std::string s = "--" + o.name;
  if (o.type != ValueType::Flag) s += " <" + o.value_name + ">";
  return s;
}

}  // namespace pf::cli
