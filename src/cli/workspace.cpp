/*
 * Builds the address of the viewer page and passes it to outside command-line tools, each run as
 * an argument list through runProcess. Opening a tab takes two runs of narvo-cli: one lists the
 * tabs to find a pane that already holds a web view, the next adds a tab to that pane. The delayed
 * variant follows the same path on a detached thread, so its outcome can only be printed.
 * Revealing a path and reloading a browser are single runs whose result shrinks to an exit status
 * or a bool.
 */
#include "common/threads.h"
#include "cli/workspace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "common/output.h"
#include "common/process.h"

namespace pf::cli {

std::string viewerUrl(uint16_t port, uint64_t now_ms) {
  std::string url;
  const char* proxy = std::getenv("VSCODE_PROXY_URI");
  if (proxy != nullptr) {
    url = proxy;
    const std::string token = "{{port}}", value = std::to_string(port);
    // The search resumes behind the inserted digits, so each token is replaced once and inserted
    // text is not scanned again. With port 8080, "/proxy/{{port}}/" becomes "/proxy/8080/".
    for (size_t pos = url.find(token); pos != std::string::npos; pos = url.find(token, pos + value.size()))
      url.replace(pos, token.size(), value);
  } else {
    url = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  // A proxy address may already carry a query: "/p?x=1" gains "&_cb=5", while "/p/" gains
  // "?_cb=5".
  url += url.find('?') != std::string::npos ? "&" : "?";
  return url + "_cb=" + std::to_string(now_ms);
}

namespace {

// Takes the first tab, in listing order, that has both the web view type and a string id.
// `panel_id` is written only on success.
Status findWebViewPane(std::string& panel_id) {
  auto run = runProcess({"narvo-cli", "tessera", "workspace", "tabs"});
  if (!run) return fail(run.message());
  auto doc = parseJson(run->out);
  if (!doc) return fail("narvo-cli workspace tabs returned invalid JSON: " + trim(run->out.substr(0, 200)));
  const Json* tabs = member(*doc, "tabs");
  if (tabs == nullptr || !tabs->is_array()) return fail("narvo-cli workspace tabs returned no tabs array");
  for (const auto& tab : *tabs) {
    auto type = stringMember(tab, "panelType");
    auto id = stringMember(tab, "panelId");
    if (type && *type == kWebViewPanelType && id) {
      panel_id = *id;
      return okStatus();
    }
  }
  return fail("no existing Web View pane found. Open any web view tab first or split a new pane.");
}

}  // namespace

Status openViewerTab(uint16_t port, const std::string& tab_name, const std::string& display_icon) {
  const std::string url = viewerUrl(port, nowMs());
  std::string panel_id;
  // This failure is printed here with its hints and also returned, while the add-tab failures
  // below are only returned. The URL is built before the lookup so the hint can show it.
  if (auto found = findWebViewPane(panel_id); !found) {
    printError(found.message());
    printHint("Open any web view tab first (or split a new pane), then re-run.");
    // Without the workspace application a person can still open the page in any browser.
    printHint("or open " + url + " in a browser");
    return found;
  }
  // Going through Json escapes quotes and backslashes in the URL, and the result travels as one
  // argument.
  const std::string initial = compactJson(Json{{"url", url}});
  auto run = runProcess({"narvo-cli", "tessera", "workspace", "add-tab", "--panel-id", panel_id, "--panel-type",
                         kWebViewPanelType, "--display-name", tab_name, "--display-icon", display_icon,
                         "--initial-state", initial});
  if (!run) return fail(run.message());
  if (!run->success())
    return fail("narvo-cli workspace add-tab failed (is a tab already named '" + tab_name +
                "'? pass --tab-name to override)");
  printOk("webview tab '" + tab_name + "' created");
  return okStatus();
}

void openViewerTabLater(uint16_t port, std::string tab_name, std::string display_icon) {
  // The strings are moved into the closure because the detached thread outlives this call and its
  // parameters.
  startQuietThread([port, tab_name = std::move(tab_name), display_icon = std::move(display_icon)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (auto opened = openViewerTab(port, tab_name, display_icon); !opened) {
      std::string line = "warn: failed to open webview tab: " + opened.message() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }).detach();
}

int revealPath(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // canonical() fails for a path that does not exist; the tool then gets the path as it was given.
  const std::string target = ec ? path : canonical.string();
  auto run = runProcess({"narvo-vscode", "reveal", target});
  if (!run) {
    printError("could not invoke narvo-vscode: " + run.message());
    printHint("install narvo-vscode (it provides the VS Code file-explorer reveal hook)");
    return 1;
  }
  if (!run->success()) {
    printError("narvo-vscode reveal exited with status " + run->describeStatus());
    printHint("install narvo-vscode if missing: it ships from the wiki via auto-discovery");
    return 1;
  }
  printOk("revealed " + target);
  return 0;
}

bool reloadBrowser(const std::string& session) {
  auto run = runProcess({"narvo-desktop", "browser_reload", compactJson(Json{{"sessionId", session}})});
  return run && run->success();
}

}  // namespace pf::cli
