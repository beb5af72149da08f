/*
 * Maps a method and raw path to one row of a static table and calls that row's handler with the
 * server state. The same rows answer the questions asked earlier in a request: the guard asks
 * whether another origin may send it, and the server asks how many body bytes to accept. These
 * lookups all go through firstOnPath, so they agree on which pattern owns a path. handleRequest
 * itself checks neither access nor body size; the caller has to do both first, as runServer does.
 */
#include "server/router.h"

#include "common/files.h"
#include "server/assets.h"
#include "server/checks_routes.h"
#include "server/eval_bridge.h"
#include "server/library_routes.h"
#include "server/pipeline_routes.h"
#include "server/session_routes.h"

namespace pf::server {

namespace {

Response viewerRoute(ServerState&, const Request& request) {
  const std::string path = request.path();
  // The table sends only paths that start with "/viewer/" here, so the offset is never past the
  // end, where substr would throw. "/viewer/a.js" gives "a.js".
  std::string name = path.substr(std::string_view("/viewer/").size());
  const std::string* bytes = viewerBundleFile(name);
  if (bytes == nullptr) return jsonResponse(404, errorJson("not found"));
  return assetResponse(std::string(viewerContentType(path)), *bytes);
}

// Being matched as a page file does not promise an asset: when findPageAsset has nothing for the
// path, the answer is still 404.
Response pageRoute(ServerState&, const Request& request) {
  const std::string path = request.path();
  if (path == "/" || path == "/index.html") return assetResponse("text/html; charset=utf-8", indexPageHtml());
  auto asset = findPageAsset(path);
  if (!asset) return jsonResponse(404, errorJson("not found"));
  return assetResponse(std::string(asset->content_type), std::string(asset->bytes));
}

// Does not end the process itself, because the client would then lose its answer. The server's
// logger exits once a POST to /shutdown has been answered with status 200, so changing this status
// would keep the server running.
Response shutdownRoute(ServerState&, const Request&) {
  Response r = jsonResponse(200, Json{{"ok", true}});
  r.exit_after_send = true;
  return r;
}

// A JSON slot of one part of the session: the page posts it, clients read it back.
template <class Part, Part ServerState::*In, Guarded<Json> Part::*Slot>
Response getSlotRoute(ServerState& state, const Request&) {
  // `state.*In` picks the part of the state and `.*Slot` the JSON slot inside it. Both are
  // template arguments because a RouteHandler is a plain function pointer and could not carry them
  // as captures.
  return getSlot(state.*In.*Slot);
}

template <class Part, Part ServerState::*In, Guarded<Json> Part::*Slot>
Response postSlotRoute(ServerState& state, const Request& request) {
  return postSlot(state.*In.*Slot, request);
}

// Shared by the four docmine rows of the table; docmineRoute tells them apart by the request's
// path.
Response docmine(ServerState& state, const Request& request) { return docmineRoute(state.chip, request); }

constexpr size_t MB = 1024 * 1024;
constexpr size_t kDefault = kDefaultBodyCap;
// The page's mirrors of the tree, the footprints and the queued snippets run to megabytes.
constexpr size_t kStateCap = 8 * MB;
// A screenshot comes back as a data URL of a few megabytes.
constexpr size_t kResultCap = 16 * MB;

// A null method is the wildcard findRoute tests for, so such a row also takes methods like PUT or
// HEAD.
constexpr const char* ANY = nullptr;
constexpr const char* GET = "GET";
constexpr const char* POST = "POST";
constexpr Access RO = Access::ReadOnly;
// Belongs on a GET too when it consumes or fetches something: "/eval/pending" and
// "/api/poll-command" carry it.
constexpr Access RW = Access::Changes;
using enum Match;

// Order matters only where patterns overlap: "/eval/pending" and the two
// "/eval/<id>/…" forms come before the wider "/eval/" prefix.
const Route kRoutes[] = {
    // method path                                     suffix       access cap  handler
    {ANY, PageFile, "", nullptr, RO, kDefault, pageRoute},
    {ANY, Prefix, "/viewer/", nullptr, RO, kDefault, viewerRoute},
    {ANY, Exact, "/health", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return healthRoute(s); }},
    {ANY, Exact, "/state", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return stateRoute(s.model, s.page); }},
    {ANY, Exact, "/model.glb", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return modelGlbRoute(s.model); }},
    {POST, Exact, "/shutdown", nullptr, RW, kDefault, shutdownRoute},
    {POST, Exact, "/api/open", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return editorRoute(s, r, "open"); }},
    {POST, Exact, "/api/reveal", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return editorRoute(s, r, "reveal"); }},
    {GET, Exact, "/api/datasheet", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return datasheetRoute(s.chip); }},

    {POST, Exact, "/eval", nullptr, RW, kStateCap, [](ServerState& s, const Request& r) { return postEval(s.eval, r); }},
    {GET, Exact, "/eval/pending", nullptr, RW, kDefault, [](ServerState& s, const Request&) { return getEvalPending(s.eval); }},
    {POST, Prefix, "/eval/", "/result", RW, kResultCap, [](ServerState& s, const Request& r) { return postEvalResult(s.eval, r); }},
    {POST, Prefix, "/eval/", "/withdraw", RW, kDefault, [](ServerState& s, const Request& r) { return postEvalWithdraw(s.eval, r); }},
    {GET, Prefix, "/eval/", nullptr, RW, kDefault, [](ServerState& s, const Request& r) { return getEvalStatus(s.eval, r); }},
    {GET, Exact, "/console", nullptr, RO, kDefault, [](ServerState& s, const Request& r) { return getConsole(s.console, r); }},
    {POST, Exact, "/console", nullptr, RW, kDefault, [](ServerState& s, const Request& r) { return postConsole(s.console, r); }},

    {POST, Exact, "/api/visibility", nullptr, RW, kStateCap, postSlotRoute<PageMirror, &ServerState::page, &PageMirror::visibility>},
    {GET, Exact, "/api/selection", nullptr, RO, kDefault, getSlotRoute<PageMirror, &ServerState::page, &PageMirror::selection>},
    {POST, Exact, "/api/selection", nullptr, RW, kDefault, postSlotRoute<PageMirror, &ServerState::page, &PageMirror::selection>},
    {GET, Exact, "/api/components", nullptr, RO, kDefault, getSlotRoute<PageMirror, &ServerState::page, &PageMirror::components>},
    {POST, Exact, "/api/components", nullptr, RW, kStateCap, postSlotRoute<PageMirror, &ServerState::page, &PageMirror::components>},
    {GET, Exact, "/api/sections", nullptr, RO, kDefault, getSlotRoute<PageMirror, &ServerState::page, &PageMirror::sections>},
    {POST, Exact, "/api/sections", nullptr, RW, kDefault, postSlotRoute<PageMirror, &ServerState::page, &PageMirror::sections>},
    {GET, Exact, "/api/footprint", nullptr, RO, kDefault, getSlotRoute<ChipState, &ServerState::chip, &ChipState::footprint>},
    {POST, Exact, "/api/footprint", nullptr, RW, kStateCap, postSlotRoute<ChipState, &ServerState::chip, &ChipState::footprint>},
    {GET, Exact, "/api/footprint-sources", nullptr, RO, kDefault, getSlotRoute<ChipState, &ServerState::chip, &ChipState::footprint_sources>},
    {POST, Exact, "/api/footprint-sources", nullptr, RW, kStateCap, postSlotRoute<ChipState, &ServerState::chip, &ChipState::footprint_sources>},
    {POST, Exact, "/api/command", nullptr, RW, kDefault, [](ServerState& s, const Request& r) { return postCommand(s.page, r); }},
    {GET, Exact, "/api/poll-command", nullptr, RW, kDefault, [](ServerState& s, const Request&) { return pollCommand(s.page); }},
    {GET, Exact, "/api/spec", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return getSpecRoute(s.chip); }},
    {POST, Exact, "/api/spec", nullptr, RW, kDefault, [](ServerState& s, const Request& r) { return postSpecRoute(s.chip, r); }},

    // The conversion pipeline (pipeline_routes.h).
    {POST, Exact, "/api/load", nullptr, RW, kMaxUploadBytes, [](ServerState& s, const Request& r) { return loadRoute(s.model, r); }, true},
    {GET, Exact, "/api/step-meta", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return stepMetaRoute(s.model); }},
    {GET, Exact, "/api/signoff", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return getSignoffRoute(s.chip); }},
    {POST, Exact, "/api/signoff", nullptr, RW, kDefault, [](ServerState& s, const Request& r) { return postSignoffRoute(s.chip, s.model, r); }},
    // The validator's verdicts and the sign-off built on them (checks_routes.h).
    // It may ask the service for the detection and fetch the stock footprint: not for other origins.
    {GET, Exact, "/api/checks", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return checksRoute(s.chip, s.model, s.eval, r); }},
    {GET, Exact, "/api/choices", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return getChoicesRoute(s.chip); }},
    {POST, Exact, "/api/choices", nullptr, RW, kStateCap,
     [](ServerState& s, const Request& r) { return postChoicesRoute(s.chip, r); }},
    {POST, Exact, "/api/signoff/run", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return signoffRunRoute(s.chip, s.model, s.eval, r); }},
    {GET, Exact, "/api/docmine", nullptr, RO, kDefault, docmine},
    {GET, Exact, "/api/docmine-pads", nullptr, RO, kDefault, docmine},
    {GET, Exact, "/api/docmine-chip3d", nullptr, RO, kDefault, docmine},
    {GET, Exact, "/api/docmine-svg", nullptr, RO, kDefault, docmine},
    // Generating writes the cache: not for other origins.
    {GET, Exact, "/api/generate-chip-glb", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return generateRoute(s.chip, r.path()); }},
    {GET, Exact, "/api/generate-footprint-glb", nullptr, RW, kDefault,
     [](ServerState& s, const Request& r) { return generateRoute(s.chip, r.path()); }},
    {GET, Exact, "/api/generated-chip-annotations", nullptr, RO, kDefault,
     [](ServerState& s, const Request& r) { return annotationsRoute(s.chip, r.path()); }},
    {GET, Exact, "/api/generated-footprint-annotations", nullptr, RO, kDefault,
     [](ServerState& s, const Request& r) { return annotationsRoute(s.chip, r.path()); }},

    // The chip library and the footprint sources (library_routes.h).
    {GET, Exact, "/api/paths", nullptr, RO, kDefault, [](ServerState& s, const Request&) { return pathsRoute(s.chip, s.model); }},
    // Fetches from the footprint service and fills its cache.
    {GET, Exact, "/api/kicad-stock", nullptr, RW, kDefault, [](ServerState&, const Request& r) { return kicadStockRoute(r); }},
};

bool matches(const Route& r, std::string_view path) {
  switch (r.match) {
    case Exact:
      return path == r.path;
    case Prefix:
      // Prefix and suffix are tested independently and may share a slash: "/eval/7/result"
      // matches, and so does "/eval/result", which has no id between them.
      return startsWith(path, r.path) && (r.suffix == nullptr || endsWith(path, r.suffix));
    case PageFile:
      return isPageAssetPath(path);
  }
  // Reached only by a value outside the enum. With no default case in the switch, a compiler can
  // warn when a new Match value is not handled.
  return false;
}

// Leaves the method out on purpose: the GET and POST rows of "/console" are one pattern, while
// "/eval/" with "/result" and "/eval/" with "/withdraw" are two.
bool samePattern(const Route& a, const Route& b) {
  // Two null pointers are equal, and one null differs from any text. Otherwise the characters are
  // compared, since equal string literals need not share an address.
  auto same = [](const char* x, const char* y) { return x == y || (x && y && std::string_view(x) == y); };
  return a.match == b.match && same(a.path, b.path) && same(a.suffix, b.suffix);
}

// The routes of the first pattern in the table that matches `path`.
template <class F>
const Route* firstOnPath(std::string_view path, F&& accept) {
  // The first matching row fixes the pattern, whether or not `accept` takes it. For GET
  // "/eval/7/result" the "/result" row becomes the owner but takes only POST; the later GET row
  // for "/eval/" matches the path too, yet is skipped as another pattern, so the result is null.
  const Route* owner = nullptr;
  for (const Route& r : kRoutes) {
    if (!matches(r, path)) continue;
    if (owner == nullptr) owner = &r;
    else if (!samePattern(*owner, r)) continue;
    // The owner is tested here as well, so among rows of the same pattern the earliest accepted
    // one wins.
    if (accept(r)) return &r;
  }
  return nullptr;
}

}  // namespace

// The span views the static table, so it and pointers to its rows stay valid while the program
// runs.
std::span<const Route> routeTable() { return kRoutes; }

// Methods are compared exactly, and HEAD is not treated as GET: HEAD "/health" finds its
// any-method row, while HEAD "/console" finds none.
const Route* findRoute(std::string_view method, std::string_view path) {
  return firstOnPath(path, [&](const Route& r) { return r.method == nullptr || method == r.method; });
}

bool isReadOnlyRequest(const Request& request) {
  const std::string& m = request.method;
  // A safe method is necessary but not sufficient; the path's row must be read-only as well.
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") return false;
  // The row's own method is not compared, so OPTIONS "/console" counts as read-only through the
  // GET row. For the same reason a path whose GET changes something must not have a read-only row
  // for another method, or that GET would pass as read-only. A path with no row is not read-only.
  return firstOnPath(request.path(), [](const Route& r) { return r.access == Access::ReadOnly; }) != nullptr;
}

// An unknown path or method still gets a limit, because the body is read before the 404 is
// produced. POST "/api/load" may take 512 MB, PUT "/api/load" only 1 MB.
size_t bodyCapFor(std::string_view method, std::string_view path) {
  const Route* r = findRoute(method, path);
  return r ? r->body_cap : kDefaultBodyCap;
}

Response handleRequest(ServerState& state, const Request& request) {
  const std::string path = request.path();
  const Route* route = findRoute(request.method, path);

  // Refused before any route parses it: copying or printing a value nested
  // this deep would overflow the stack. A STEP upload is not JSON.
  const bool raw = firstOnPath(path, [](const Route& r) { return r.raw_body; }) != nullptr;
  // Runs before the missing-route check, so a too deeply nested body sent to an unknown path gets
  // 400 rather than 404. The raw-body test goes by path alone: PUT "/api/load" skips the scan and
  // then gets its 404.
  if (!request.body.empty() && !raw && jsonNestingExceeds(request.body))
    return jsonResponse(400, errorJson("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));

  if (route == nullptr) return jsonResponse(404, errorJson("no route for " + request.method + " " + path));
  // The handler gets the full request and does its own parsing; only the nesting depth has been
  // checked here, not whether the body is valid JSON.
  return route->handler(state, request);
}

}  // namespace pf::server
