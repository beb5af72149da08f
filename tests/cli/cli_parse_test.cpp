/*
 * Pins the argument rules and the JavaScript text built from user input, without needing a server.
 * Usage errors and help are checked by running the program, because exit codes and the split
 * between stdout and stderr matter there. Defaults and accepted forms call parseArgs directly, and
 * the snippet tests feed its result to the builders. Some bad input is refused by the parser and
 * some only by a builder, so the two layers are tested apart.
 */
#include <gtest/gtest.h>

#include "cli/parser.h"
#include "cli/server_client.h"
#include "cli/viewer_commands.h"
#include "cli_harness.h"

namespace pf::clitest {
namespace {

// err_contains needs to be only a part of stderr, so a row can pin a whole message or just its
// telling phrase.
struct ParseCase {
  std::vector<std::string> args;
  int code;
  const char* err_contains;
};

TEST(CliParse, UsageErrorsExitTwoWithTheUsualTexts) {
  // A separate "-1" after --port is taken for an option, leaving the port without a value, while
  // "--port=-1" binds it and fails on range instead. 4294967296 is one above the largest 32-bit
  // unsigned value. Conflicts name the option given first, as the last two pairs show.
  const ParseCase cases[] = {
      {{"view", "chip.step", "--port", "70000"}, 2,
       "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535\n\nUsage: narvo-pinforge view "
       "[OPTIONS] <FILE>\n\nFor more information, try '--help'.\n"},
      {{"view", "chip.step", "--port", "-1"}, 2, "error: a value is required for '--port <PORT>' but none was supplied"},
      {{"view", "chip.step", "--port=-1"}, 2, "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"},
      {{"eval", "x", "--timeout-secs", "5s"}, 2,
       "invalid value '5s' for '--timeout-secs <TIMEOUT_SECS>': invalid digit found in string"},
      {{"screenshot", "--width", "4294967296"}, 2, "4294967296 is not in 0..=4294967295"},
      {{"place-pin1", "--xy", "1", "abc"}, 2, "invalid value 'abc' for '--xy <X_MM> <Y_MM>': invalid float literal"},
      {{"frobnicate"}, 2, "error: unrecognized subcommand 'frobnicate'\n\nUsage: narvo-pinforge <COMMAND>"},
      {{"status", "--bogus"}, 2, "error: unexpected argument '--bogus' found"},
      {{"console", "10"}, 2, "error: unexpected argument '10' found\n\nUsage: narvo-pinforge console [OPTIONS]"},
      {{"isolate"}, 2, "error: the following required arguments were not provided:\n  <NAME>"},
      {{"screenshot", "--out"}, 2, "error: a value is required for '--out <OUT>' but none was supplied"},
      {{"place-pin1", "--xy", "1.5"}, 2, "2 values required for '--xy <X_MM> <Y_MM>' but 1 was provided"},
      {{"place-pin1", "--corner", "NE", "--xy", "0", "0"}, 2,
       "error: the argument '--corner <CORNER>' cannot be used with '--xy <X_MM> <Y_MM>'"},
      {{"place-pin1", "--from-fp-marker", "--corner", "NE"}, 2,
       "the argument '--from-fp-marker' cannot be used with '--corner <CORNER>'"},
      {{}, 2, "Usage: narvo-pinforge <COMMAND>"},
  };
  setenv("NO_COLOR", "1", 1);
  for (const auto& c : cases) {
    CliRun r = runCli(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.code, c.code) << joined;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << joined << "\n" << r.err;
    // Even a call without arguments prints its usage to stderr, so a pipe reading stdout gets
    // nothing from a usage error.
    EXPECT_TRUE(r.out.empty()) << joined;
  }
}

TEST(CliParse, HelpAndVersion) {
  CliRun top = runCli({"--help"});
  EXPECT_EQ(top.code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(top.out.rfind("narvo-pinforge — STEP-native chip detection + footprint validation + sign-off.\n\n", 0), 0u);
  EXPECT_NE(top.out.find("See README.md for setup, the commands and the page."), std::string::npos);
  EXPECT_NE(top.out.find("  restart          Kill → optional rebuild"), std::string::npos);
  CliRun view = runCli({"help", "view"});
  EXPECT_EQ(view.code, 0);
  EXPECT_NE(view.out.find("Usage: narvo-pinforge view [OPTIONS] <FILE>"), std::string::npos);
  EXPECT_NE(view.out.find("--tab-name <TAB_NAME>          [default: STEP Viewer]"), std::string::npos);
  CliRun restart = runCli({"restart", "--help"});
  // The default shows twice because the description mentions it and the help adds its own
  // bracketed note; both must change together.
  EXPECT_NE(restart.out.find("Port (default 8872) [default: 8872]"), std::string::npos);
  CliRun version = runCli({"-V"});
  EXPECT_EQ(version.out, "narvo-pinforge 0.1.0\n");
}

TEST(CliParse, DefaultsAndAcceptedForms) {
  using cli::parseArgs;
  // "-f" is the short form of --follow, and a leading plus sign is accepted, so "+5" reads as 5.
  auto c = parseArgs({"console", "-f", "--since", "10", "--tail", "+5"});
  ASSERT_TRUE(c.cli);
  EXPECT_TRUE(c.cli->command.flag("follow"));
  EXPECT_EQ(c.cli->command.number("since"), 10u);
  EXPECT_EQ(c.cli->command.number("tail"), 5u);
  auto restart = parseArgs({"restart"});
  // Restart defaults to 8872 but stop, below, to 8871, so the two act on different servers unless
  // a port is given.
  EXPECT_EQ(restart.cli->command.port(), 8872);
  EXPECT_EQ(restart.cli->command.number("timeout"), 30u);
  EXPECT_EQ(parseArgs({"stop"}).cli->command.port(), 8871);
  auto shot = parseArgs({"screenshot"});
  // An option without a default stays absent rather than becoming empty text, unlike width, which
  // falls back to 1600.
  EXPECT_FALSE(shot.cli->command.optText("out"));
  EXPECT_EQ(shot.cli->command.number("width"), 1600u);
  // Unlike --port, --xy takes a separate value that starts with a minus sign, since coordinates
  // may be negative.
  auto xy = parseArgs({"place-pin1", "--xy", "-1.5", "2e0"});
  ASSERT_TRUE(xy.cli);
  EXPECT_EQ(xy.cli->command.numbers("xy"), (std::vector<double>{-1.5, 2.0}));
  // Leaving out the placement mode is no parse error; the snippet builder reports it later.
  EXPECT_EQ(parseArgs({"place-pin1"}).cli->command.text("shape"), "dimple");
  EXPECT_TRUE(parseArgs({"frame"}).cli);
  // The parser lets the state word through in any case; setOverlaySnippet judges it.
  EXPECT_TRUE(parseArgs({"set-overlay", "kicad", "ON"}).cli);
  EXPECT_TRUE(parseArgs({"view", "--port=0", "x.step"}).cli);
}

TEST(CliSnippets, UserTextIsQuotedAndValidated) {
  using cli::parseArgs;
  // The parse result is dereferenced unchecked, so only arguments the parser accepts may be passed
  // here. Errors seen through this helper therefore come from the builder.
  auto snippet = [](std::vector<std::string> args) { return cli::placePin1Snippet(parseArgs(args).cli->command); };
  EXPECT_EQ(*snippet({"place-pin1", "--corner", "ne"}),
            "return window.narvoPinforge.placePin1({mode:'corner', corner:'NE', shape:\"dimple\"});");
  // A shape with a quote cannot break out of its string literal.
  EXPECT_EQ(*snippet({"place-pin1", "--from-fp-marker", "--shape", "x'});alert(1);//"}),
            "return window.narvoPinforge.placePin1({mode:'fpMarker', shape:\"x'});alert(1);//\"});");
  EXPECT_EQ(*snippet({"place-pin1", "--from-model-marker", "--shape", "chamfer"}),
            "return window.narvoPinforge.placePin1({mode:'modelMarker', shape:\"chamfer\"});");
  EXPECT_EQ(*snippet({"place-pin1", "--xy", "1.5", "-0.25"}),
            "return window.narvoPinforge.placePin1({mode:'click', xyMm:[1.5,-0.25], shape:\"dimple\"});");
  // Large values are written with all digits and no exponent: 1e21 becomes a 1 followed by 21
  // zeros.
  EXPECT_EQ(*snippet({"place-pin1", "--xy", "1e21", "0"}),
            "return window.narvoPinforge.placePin1({mode:'click', xyMm:[1000000000000000000000,0], shape:\"dimple\"});");
  // "nan" and "inf" are valid float text for the parser, so the builder has to refuse them.
  EXPECT_EQ(snippet({"place-pin1", "--xy", "nan", "0"}).message(), "bad xy");
  EXPECT_EQ(snippet({"place-pin1", "--xy", "1", "inf"}).message(), "bad xy");
  EXPECT_EQ(snippet({"place-pin1", "--corner", "N"}).message(), "bad corner");
  EXPECT_EQ(snippet({"place-pin1"}).message(), "missing mode arg");

  // Layer names are matched without case and sent as the page's own source keys.
  EXPECT_EQ(*cli::setOverlaySnippet("KiCad", "On"), "return window.narvoPinforge.setFootprintOverlay('kicad', true);");
  EXPECT_EQ(*cli::setOverlaySnippet("docmine", "on"), "return window.narvoPinforge.setFootprintOverlay('docmine', true);");
  EXPECT_EQ(*cli::setOverlaySnippet("solder-jet", "hide"), "return window.narvoPinforge.setSolderJetVisible(false);");
  // Switching this layer off removes the marker. Switching it on would need a position, so the
  // next line is sent to place-pin1 instead.
  EXPECT_EQ(*cli::setOverlaySnippet("PIN1", "0"), "return window.narvoPinforge.removePin1Indicator();");
  EXPECT_EQ(cli::setOverlaySnippet("pin1", "on").message(), "use place-pin1");
  EXPECT_EQ(cli::setOverlaySnippet("heatsink", "maybe").message(), "bad state");
  // With both words wrong, the state is reported, which shows it is checked before the layer name.
  EXPECT_EQ(cli::setOverlaySnippet("bogus", "maybe").message(), "bad state");
  EXPECT_EQ(cli::setOverlaySnippet("bogus", "on").message(), "bad kind");
}

TEST(CliSnippets, ScreenshotBase64Rules) {
  using cli::decodeScreenshotBase64;
  EXPECT_EQ(*decodeScreenshotBase64("aGVs bG8=\n"), "hello");
  // "aGVs" decodes to "hel", and the three characters left over form no full group. The literal is
  // split because a hex escape would otherwise swallow the following b as another digit.
  EXPECT_EQ(*decodeScreenshotBase64("aGVs\xC2\xA0" "bG8"), "hel");  // short tail group ignored, NBSP dropped
  EXPECT_EQ(*decodeScreenshotBase64("aGk="), "hi");
  EXPECT_EQ(decodeScreenshotBase64("aG-k").message(), "bad base64 char: -");
  // The message quotes the whole two-byte UTF-8 character, not just its first byte.
  EXPECT_EQ(decodeScreenshotBase64("aGé=").message(), "bad base64 char: é");
}

}  // namespace
}  // namespace pf::clitest
