/*
 * Carries out the commands that talk to a server already running. The page commands build a line
 * of script, run it through evalOnPage and turn the page's answer into printed lines and a status.
 * The console command polls the server's message log instead, and the sign-off posts straight to
 * the server. User text placed inside a built snippet is first quoted as JSON or checked against
 * fixed words, while eval sends its code as given.
 */
#include "cli/viewer_commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cli/server_client.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/output.h"

namespace pf::cli {

namespace {

// Closes the conditional that callers open with "window.narvoStep ?", so a page without that
// object answers with an error object instead of throwing.
const std::string kNotLoaded = " : { error: 'narvoStep not loaded' };";

// Flushed after each line, so that a reader on a pipe sees console messages as they arrive under
// --follow.
void printLine(std::FILE* stream, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Page code reports its own failures as a normal result of the form {error: text}. Callers ask
// here before they claim success.
std::optional<std::string> errorText(const Json& result) { return stringMember(result, "error"); }

}  // namespace

Status runListComponents(const CliCommand& c) {
  auto result = evalOnPage(
      "return window.narvoStep ? window.narvoStep.listComponents() : { error: 'narvoStep not loaded yet' };",
      c.number("timeout-secs"), c.port(), true);
  if (!result) return result.error();
  // With --json the page's answer is printed as it came, before the error test, so a script reads
  // an {error: …} object from stdout.
  if (c.flag("json")) {
    printLine(stdout, compactJson(*result));
    return okStatus();
  }
  if (auto err = errorText(*result)) {
    printLine(stderr, "ERROR: " + *err);
    return fail(*err);
  }
  if (!result->is_array()) return okStatus();
  for (const auto& row : *result) {
    const Json* depth = member(row, "depth");
    // The rows form a flat list in display order, and the tree shows by indentation alone: depth 2
    // gives four spaces. A missing or unsuitable depth counts as 0.
    uint64_t d = depth && depth->is_number_unsigned() ? depth->get<uint64_t>() : 0;
    const Json* visible = member(row, "visible");
    // Only an explicit false hides a row; without the member it is drawn as visible.
    bool hidden = visible && visible->is_boolean() && !visible->get<bool>();
    std::string line;
    for (uint64_t i = 0; i < d; ++i) line += "  ";
    line += hidden ? "○" : "●";
    line += " " + stringMember(row, "name").value_or("?");
    printLine(stdout, line);
  }
  return okStatus();
}

// Builds one call on window.narvoStep from the command name. The last branch takes every name not
// tested before it as frame, so a new command routed here needs its own branch above that one.
Status runVisibilityCommand(const CliCommand& c) {
  const std::string& cmd = c.name;
  std::optional<std::string> name = c.optText("NAME");
  std::string call;
  std::string okLine;
  if (cmd == "isolate") {
    // NAME is dereferenced without a test for isolate, show and hide, so the parser must require
    // it for them; only frame copes without one. JSON quoting also makes a script string: A"b
    // becomes "A\"b".
    call = "isolate(" + jsonQuote(*name) + ")";
  } else if (cmd == "show" || cmd == "hide") {
    call = cmd + "(" + jsonQuote(*name) + ")";
    okLine = cmd + " " + *name;
  } else if (cmd == "show-all") {
    call = "showAll()";
    okLine = "showed all components";
  } else {
    call = "frame(" + (name ? jsonQuote(*name) : std::string("null")) + ")";
    okLine = name ? "framed " + *name : "framed whole model";
  }
  auto result = evalOnPage("return window.narvoStep ? window.narvoStep." + call + kNotLoaded,
                           c.number("timeout-secs"), c.port(), true);
  if (!result) return result.error();
  // A page that answers {error: …} did not do what was asked; agents act on
  // the exit status, so this is a failure, not an OK line.
  if (auto err = errorText(*result)) {
    printError(cmd + " failed: " + *err);
    return fail(*err);
  }
  // Isolate leaves okLine empty because its message includes the page's answer, known only now.
  printOk(cmd == "isolate" ? "isolated " + *name + ": " + compactJson(*result) : okLine);
  return okStatus();
}

Status runScreenshot(const CliCommand& c) {
  const std::string out = c.optText("out").value_or("/tmp/narvo-pinforge-shot.png");
  // The call is awaited, so the result is the finished image text rather than a promise.
  auto result = evalOnPage("return window.narvoStep ? await window.narvoStep.screenshot({width: " +
                               std::to_string(c.number("width")) + ", height: " + std::to_string(c.number("height")) +
                               "})" + kNotLoaded,
                           c.number("timeout-secs"), c.port(), true);
  if (!result) return result.error();
  if (auto err = errorText(*result)) {
    printError("screenshot failed: " + *err);
    return fail(*err);
  }
  static const std::string prefix = "data:image/png;base64,";
  // Only a PNG data URL is accepted. The prefix is cut off before decoding, since its ':' and ';'
  // are outside the base64 alphabet and would be refused.
  if (result->is_string() && startsWith(result->get_ref<const std::string&>(), prefix)) {
    auto bytes = decodeScreenshotBase64(std::string_view(result->get_ref<const std::string&>()).substr(prefix.size()));
    if (!bytes) return bytes.error();
    auto written = writeFileAtomic(out, *bytes);
    if (!written) return written.error();
    printOk("wrote " + out + " (" + std::to_string(bytes->size() / 1024) + " KB)");
    return okStatus();
  }
  printError("unexpected screenshot payload: " + compactJson(*result));
  return fail("bad payload");
}

// Prints whatever the snippet returned, an {error: …} object included, and fails only when no
// result came back. The "queued" line goes to stderr, so stdout holds nothing but the JSON.
Status runEval(const CliCommand& c) {
  auto result = evalOnPage(c.text("CODE"), c.number("timeout-secs"), c.port(), c.flag("quiet"));
  if (!result) return result.error();
  printLine(stdout, prettyJson(*result));
  return okStatus();
}

// Fetches the messages after a cursor, prints those that pass the level filter, and repeats while
// --follow is set. The cursor starts at --since and then follows the server's next_since, so each
// poll resumes where the server says the last one ended.
Status runConsole(const CliCommand& c) {
  std::vector<std::string> levels;
  bool filter = false;
  if (auto spec = c.optText("level")) {
    filter = true;
    size_t pos = 0;
    // Splits at commas, trimming and lower-casing each part: "Warn, error" gives "warn" and
    // "error". The part after the last comma is added before the loop ends, so a single level
    // needs no comma.
    while (true) {
      auto comma = spec->find(',', pos);
      levels.push_back(toLower(trim(spec->substr(pos, comma == std::string::npos ? std::string::npos : comma - pos))));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  uint64_t since = c.number("since");
  const uint64_t tail = c.number("tail");
  bool first = true;
  while (true) {
    auto reply = httpGet(serverBase(c.port()) + "/console?since=" + std::to_string(since), 10000);
    std::string err = !reply ? reply.message() : reply->status >= 400 ? "HTTP status " + std::to_string(reply->status) : "";
    if (!err.empty()) {
      printError("could not reach narvo-pinforge: " + err);
      printHint("start it first with `narvo-pinforge view <file.step>`");
      return fail("unreachable");
    }
    // A body that is not JSON counts as an empty object: nothing is printed, the cursor stays, and
    // --follow tries again.
    Json body = parseJson(reply->body).value_or(Json::object());
    if (const Json* next = member(body, "next_since"); next && next->is_number_unsigned()) since = next->get<uint64_t>();
    Json messages = Json::array();
    if (const Json* m = member(body, "messages"); m && m->is_array()) messages = *m;
    size_t startAt = 0;
    // The tail applies to the first batch only: with 50 messages and a tail of 20, printing starts
    // at index 30. It is cut before the level filter, so fewer than 20 lines may appear. Later
    // batches are printed from their start.
    if (first && tail < messages.size()) startAt = messages.size() - tail;
    first = false;
    for (size_t i = startAt; i < messages.size(); ++i) {
      const Json& msg = messages[i];
      std::string level = stringMember(msg, "level").value_or("log");
      if (filter && std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
      const Json* seqJ = member(msg, "seq");
      const Json* tsJ = member(msg, "ts_ms");
      uint64_t seq = seqJ && seqJ->is_number_unsigned() ? seqJ->get<uint64_t>() : 0;
      uint64_t ts = tsJ && tsJ->is_number_unsigned() ? tsJ->get<uint64_t>() : 0;
      char seqText[32], tsText[48];
      // Both buffers have room for the largest 64-bit value, which has 20 digits. The time is
      // split into seconds and milliseconds: 5007 prints as 5.007.
      std::snprintf(seqText, sizeof seqText, "[%6llu]", static_cast<unsigned long long>(seq));
      std::snprintf(tsText, sizeof tsText, "%llu.%03llu", static_cast<unsigned long long>(ts / 1000),
                    static_cast<unsigned long long>(ts % 1000));
      // Any level other than warn and error is labelled LOG, though the filter above compares the
      // name the message carries.
      std::string label = level == "warn" ? styled(stdout, "1;33", "WRN")
                          : level == "error" ? styled(stdout, "1;31", "ERR")
                                             : styled(stdout, "1;36", "LOG");
      printLine(stdout, std::string(seqText) + " " + styled(stdout, "2", tsText) + " " + label + " " +
                            stringMember(msg, "text").value_or(""));
    }
    if (!c.flag("follow")) return okStatus();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
}

// The options are tried in a fixed order, corner, footprint marker, model marker, then xy; the
// first one present decides the mode and the rest are ignored. Nothing is sent from here, so a bad
// option fails before the server is contacted.
Result<std::string> placePin1Snippet(const CliCommand& c) {
  const std::string shape = jsonQuote(c.text("shape"));
  if (auto corner = c.optText("corner")) {
    // Upper-casing first lets "ne" through as NE. The corner goes into the snippet between plain
    // quotes, so it must be one of these four words by then.
    std::string upper = toUpper(*corner);
    if (upper != "NW" && upper != "NE" && upper != "SW" && upper != "SE") {
      printError("invalid --corner '" + upper + "', expected NW|NE|SW|SE");
      return fail("bad corner");
    }
    return "return window.narvoPinforge.placePin1({mode:'corner', corner:'" + upper + "', shape:" + shape + "});";
  }
  if (c.flag("from-fp-marker")) return "return window.narvoPinforge.placePin1({mode:'fpMarker', shape:" + shape + "});";
  if (c.flag("from-model-marker"))
    return "return window.narvoPinforge.placePin1({mode:'modelMarker', shape:" + shape + "});";
  if (c.has("xy")) {
    auto xy = c.numbers("xy");
    // NaN and infinity are refused here because decimalText expects finite numbers. A pair such as
    // 1.5 and -0.25 becomes xyMm:[1.5,-0.25].
    if (xy.size() != 2 || !std::isfinite(xy[0]) || !std::isfinite(xy[1])) {
      printError("--xy needs two finite numbers in mm");
      return fail("bad xy");
    }
    return "return window.narvoPinforge.placePin1({mode:'click', xyMm:[" + decimalText(xy[0]) + "," +
           decimalText(xy[1]) + "], shape:" + shape + "});";
  }
  printError("place-pin1 needs --corner, --from-fp-marker, --from-model-marker, or --xy");
  printHint("e.g. narvo-pinforge place-pin1 --corner NE --shape dimple");
  return fail("missing mode arg");
}

Status runPlacePin1(const CliCommand& c) {
  auto snippet = placePin1Snippet(c);
  if (!snippet) return snippet.error();
  auto result = evalOnPage(*snippet, 15, c.port(), true);
  if (!result) return result.error();
  if (auto err = errorText(*result)) {
    printError("placePin1: " + *err);
    return fail("place failed");
  }
  printOk("pin-1 placed: " + compactJson(*result));
  return okStatus();
}

// Both arguments are matched without regard to case. The state is checked first, so a bad state is
// reported even when the kind is unknown too.
Result<std::string> setOverlaySnippet(const std::string& kind, const std::string& state) {
  const std::string s = toLower(state);
  bool on;
  if (s == "1" || s == "on" || s == "true" || s == "show") on = true;
  else if (s == "0" || s == "off" || s == "false" || s == "hide") on = false;
  else {
    printError("invalid state '" + s + "', expected on|off");
    return fail("bad state");
  }
  const std::string k = toLower(kind);
  const std::string flag = on ? "true" : "false";
  // The source key is one of the fixed names, lower-cased: "KiCad" finds the "kicad" layer.
  if (k == "datasheet" || k == "kicad" || k == "fusion" || k == "altium" || k == "docmine")
    return "return window.narvoPinforge.setFootprintOverlay('" + k + "', " + flag + ");";
  // The stock layer is loaded before it is switched, for off as well as on. A load error is
  // returned as the snippet's result, which runSetOverlay then reports as a failure.
  if (k == "stock")
    return "{ const r = await window.narvoPinforge.loadStockLibraryOverlay({force:false}); if (r && r.error) return r; "
           "return window.narvoPinforge.setStockOverlayVisible(" + flag + "); }";
  if (k == "all-sources") return "return window.narvoPinforge.setAllFootprintOverlays(" + flag + ");";
  if (k == "faux-pcb") return "return window.narvoPinforge.setFauxPcbVisible(" + flag + ");";
  if (k == "heatsink") return "return window.narvoPinforge.setHeatsinkVisible(" + flag + ");";
  if (k == "solderjet" || k == "solder-jet") return "return window.narvoPinforge.setSolderJetVisible(" + flag + ");";
  // Only off can be done here, by removing the indicator; on would need a position, which
  // place-pin1 takes.
  if (k == "pin1") {
    if (!on) return std::string("return window.narvoPinforge.removePin1Indicator();");
    printError("'pin1 on' is ambiguous — use `place-pin1 --corner ...` instead");
    return fail("use place-pin1");
  }
  printError("unknown kind '" + k + "'");
  return fail("bad kind");
}

Status runSetOverlay(const CliCommand& c) {
  const std::string kind = c.text("KIND");
  auto snippet = setOverlaySnippet(kind, c.text("STATE"));
  if (!snippet) return snippet.error();
  // Repeats the words for on from setOverlaySnippet, which has already refused unknown states, so
  // false here means off. A new word has to be added in both places.
  const std::string s = toLower(c.text("STATE"));
  const bool on = s == "1" || s == "on" || s == "true" || s == "show";
  auto result = evalOnPage(*snippet, 8, c.port(), true);
  if (!result) return result.error();
  if (auto err = errorText(*result)) {
    printError("set-overlay: " + *err);
    return fail("toggle failed");
  }
  printOk("set-overlay " + kind + " " + (on ? "on" : "off") + ": " + compactJson(*result));
  return okStatus();
}

namespace {

// The server gives the bake 180 s; the command waits a little longer than that.
constexpr uint64_t kSignoffWaitSecs = 200;

// Each blocking gate by its label; the page reports gates as objects.
void printBlockers(const Json& blockers) {
  printError("sign-off blocked by " + std::to_string(blockers.size()) + " gate(s)");
  // An entry that is neither a string nor has a label gets no hint line, yet it is counted in the
  // total above.
  for (const auto& b : blockers) {
    if (b.is_string()) printHint(b.get<std::string>());
    else if (auto label = stringMember(b, "label")) printHint(*label + " (" + stringMember(b, "pill").value_or("?") + ")");
  }
  printHint("re-run with --force to bypass gates (debug only)");
}

}  // namespace

// The server evaluates the gates and builds the record from the chip, its
// detection and the choices an open page mirrors to it, so the sign-off needs
// no page and records what the page's button would.
Status runSignOff(const CliCommand& c) {
  const std::string url = serverBase(c.port()) + "/api/signoff/run";
  auto posted = httpPost(url, compactJson(Json{{"force", c.flag("force")}}), {{"Content-Type", "application/json"}},
                         static_cast<long>(kSignoffWaitSecs) * 1000);
  if (!posted) {
    printError("could not reach narvo-pinforge: " + posted.message());
    printHint("start it first with `narvo-pinforge view-library <dir>`");
    return fail("unreachable");
  }
  // The body decides, not the HTTP status, so gates or an error text sent with a failure status
  // still reach the user. The status is printed only when the body is not a JSON object.
  auto result = parseJson(posted->body);
  if (!result || !result->is_object()) {
    printError("sign-off: the server answered " + std::to_string(posted->status) + ": " + posted->body.substr(0, 200));
    return fail("signoff failed");
  }
  // Tested before the error text, so a reply with both lists its gates. An empty list does not
  // block.
  if (const Json* blockers = member(*result, "blockers"); blockers && blockers->is_array() && !blockers->empty()) {
    printBlockers(*blockers);
    return fail("blocked");
  }
  if (auto err = errorText(*result)) {
    printError("sign-off: " + *err);
    return fail("signoff failed");
  }
  if (auto p = stringMember(*result, "sidecar_path")) printOk("sidecar: " + *p);
  if (auto b = stringMember(*result, "bake_status"); b && !b->empty()) printOk("bake: " + *b);
  // A step_path alone does not prove a bake: the line is printed only when step_baked is true as
  // well.
  const Json* baked = member(*result, "step_baked");
  if (auto p = stringMember(*result, "step_path"); p && baked && baked->is_boolean() && baked->get<bool>())
    printOk("baked .pinforge.step: " + *p);
  printOk("sign-off complete");
  return okStatus();
}

}  // namespace pf::cli
