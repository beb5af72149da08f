// The workspace tools the program runs (never through a shell): narvo-cli
// for the web-view tab, narvo-vscode to reveal files, narvo-desktop to reload
// a drover browser session.
#pragma once
#include <cstdint>
#include <string>

#include "common/result.h"

namespace pf::cli {

inline constexpr const char* kWebViewPanelType = "narvo/a1b2c3d4-0031-4000-a000-000000000031";

// VSCODE_PROXY_URI with {{port}} substituted, or http://127.0.0.1:<port>/,
// plus a cache-busting _cb parameter.
std::string viewerUrl(uint16_t port, uint64_t now_ms);

Status openViewerTab(uint16_t port, const std::string& tab_name, const std::string& display_icon);
// Prints its own OK/ERROR/Hint lines; returns the exit status (0 or 1).
int revealPath(const std::string& path);
bool reloadBrowser(const std::string& session);

// Runs openViewerTab on a thread 400 ms from now; a failure prints the warn line.
void openViewerTabLater(uint16_t port, std::string tab_name, std::string display_icon);

}  // namespace pf::cli
