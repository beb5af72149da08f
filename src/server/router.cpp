#include "server/router.h"

#include "common/files.h"
#include "server/assets.h"
#include "server/eval_bridge.h"
#include "server/extra_routes.h"
#include "server/session_routes.h"

namespace pf::server {

namespace {

Response viewerRoute(const std::string& path) {
  std::string name = path.substr(std::string_view("/viewer/").size());
  const std::string* bytes = viewerBundleFile(name);
  if (bytes == nullptr) return jsonResponse(404, errorJson("not found"));
  return assetResponse(std::string(viewerContentType(path)), *bytes);
}

Response pageRoute(const std::string& path) {
  if (path == "/" || path == "/index.html") return assetResponse("text/html; charset=utf-8", indexPageHtml());
  auto asset = findPageAsset(path);
  if (!asset) return jsonResponse(404, errorJson("not found"));
  return assetResponse(std::string(asset->content_type), std::string(asset->bytes));
}

bool isPagePath(const std::string& p) {
  return p == "/" || p == "/index.html" || p == "/narvo.css" || p == "/favicon.svg" || p == "/favicon.ico" ||
         p == "/earcut.min.js" || p == "/pinforge-overlay.js";
}

}  // namespace

Response handleRequest(ServerState& state, const Request& request) {
  const std::string path = request.path();
  const std::string& m = request.method;
  const bool get = m == "GET", post = m == "POST";

  // Refused before any route parses it: copying or printing a value nested
  // this deep would overflow the stack. A STEP upload is not JSON.
  if (!request.body.empty() && path != "/api/load" && jsonNestingExceeds(request.body))
    return jsonResponse(400, errorJson("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));

  if (isPagePath(path)) return pageRoute(path);
  if (startsWith(path, "/viewer/")) return viewerRoute(path);
  if (path == "/health") return healthRoute(state);
  if (path == "/state") return stateRoute(state);
  if (path == "/model.glb") return modelGlbRoute(state);
  if (post && path == "/shutdown") {
    Response r = jsonResponse(200, Json{{"ok", true}});
    r.exit_after_send = true;
    return r;
  }
  if (post && path == "/api/open") return editorRoute(state, request, "open");
  if (post && path == "/api/reveal") return editorRoute(state, request, "reveal");
  if (get && path == "/api/datasheet") return datasheetRoute(state);

  if (post && path == "/eval") return postEval(state, request);
  if (get && path == "/eval/pending") return getEvalPending(state);
  if (startsWith(path, "/eval/")) {
    if (post && endsWith(path, "/result")) return postEvalResult(state, request);
    if (post && endsWith(path, "/withdraw")) return postEvalWithdraw(state, request);
    if (get && !endsWith(path, "/result") && !endsWith(path, "/withdraw")) return getEvalStatus(state, request);
  }
  if (path == "/console") {
    if (get) return getConsole(state, request);
    if (post) return postConsole(state, request);
  }
  if (post && path == "/api/visibility") return postSlot(state.visibility, request);
  struct Slot {
    const char* path;
    Guarded<Json>* slot;
  };
  const Slot slots[] = {{"/api/selection", &state.selection},
                        {"/api/components", &state.components},
                        {"/api/sections", &state.sections},
                        {"/api/footprint", &state.footprint},
                        {"/api/footprint-sources", &state.footprint_sources}};
  for (const auto& s : slots) {
    if (path != s.path) continue;
    if (get) return getSlot(*s.slot);
    if (post) return postSlot(*s.slot, request);
  }
  if (post && path == "/api/command") return postCommand(state, request);
  if (get && path == "/api/poll-command") return pollCommand(state);
  if (path == "/api/spec") {
    if (get) return getSpecRoute(state);
    if (post) return postSpecRoute(state, request);
  }
  if (auto extra = handleExtraRoute(state, request)) return std::move(*extra);

  return jsonResponse(404, errorJson("no route for " + m + " " + path));
}

}  // namespace pf::server
