/*
 * Turns a stock query into library URLs, fetches them one after another until one answers with
 * status 200, and builds the JSON reply around that result. The name filter runs twice with the
 * same rules: once in `fetchStockFootprint` to decide whether `base` must be called, and once in
 * `stockFootprintUrls` to build the list. Failed attempts collect in `tried` and reach the reply
 * only when no URL matched. The matched URL is turned back into a library name, from which a 3D
 * model name is derived if the query gave none.
 */
#include "footprint/kicad_stock.h"

#include <algorithm>

#include "common/files.h"
#include "common/http_client.h"
#include "footprint/kicad_footprint.h"

namespace pf {

namespace {

struct LibraryName {
  std::string library, footprint;
};

// "<library>/<footprint>", split at the first "/"; both parts non-empty.
std::optional<LibraryName> splitLibraryName(const std::string& name) {
  // Only the first slash splits, so "A/B/C" gives library "A" and footprint "B/C"; callers that
  // need a flat footprint name must check for the second slash themselves.
  auto slash = name.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == name.size()) return std::nullopt;
  return LibraryName{name.substr(0, slash), name.substr(slash + 1)};
}

// The order here is the order of the requests: the explicit name comes first, then the candidates
// as given. A repeated name is dropped so that its URLs are not fetched twice.
std::vector<std::string> namesToTry(const StockQuery& query) {
  std::vector<std::string> names;
  if (query.footprint_name) names.push_back(*query.footprint_name);
  if (query.candidates)
    for (const auto& c : *query.candidates)
      if (std::find(names.begin(), names.end(), c) == names.end()) names.push_back(c);
  return names;
}

// "Lib/Fp" from either URL form, for the page and the 3D model name.
std::string matchedFootprintName(const std::string& url) {
  static constexpr std::string_view kMark = "/footprints/";
  auto start = url.find(kMark);
  if (start == std::string::npos) return "";
  std::string rest = url.substr(start + kMark.size());
  if (auto next = rest.find(kMark); next != std::string::npos) rest.resize(next);
  while (endsWith(rest, ".kicad_mod")) rest.resize(rest.size() - std::string_view(".kicad_mod").size());
  std::string out;
  for (size_t i = 0; i < rest.size();) {
    // Both URL forms end up as the same name: "A.pretty/B" and "A/B" each give "A/B". Near the end
    // of the text `compare` sees fewer than 8 characters and simply does not match.
    if (rest.compare(i, 8, ".pretty/") == 0) {
      out += '/';
      i += 8;
    } else {
      out += rest[i++];
    }
  }
  return out;
}

}  // namespace

bool isUnsafeLibraryName(std::string_view name) {
  return name.find("..") != std::string_view::npos || startsWith(name, "/") ||
         name.find('\\') != std::string_view::npos || name.find('%') != std::string_view::npos;
}

std::vector<std::string> stockFootprintUrls(const StockQuery& query, const std::string& base) {
  std::vector<std::string> urls;
  for (const auto& name : namesToTry(query)) {
    auto parts = splitLibraryName(name);
    if (!parts || isUnsafeLibraryName(name)) continue;
    urls.push_back(base + "/footprints/" + parts->library + ".pretty/" + parts->footprint + ".kicad_mod");
    urls.push_back(base + "/footprints/" + parts->library + "/" + parts->footprint + ".kicad_mod");
  }
  return urls;
}

Json toJson(const StockFootprint& stock) {
  Json out = stock.reply;
  if (stock.parsed) out["parsed"] = toJson(*stock.parsed);
  return out;
}

StockFootprint fetchStockFootprint(const StockQuery& query, const std::function<std::string()>& base) {
  StockFootprint out;
  Json& reply = out.reply;
  reply["footprint_name"] = query.footprint_name.value_or("");
  reply["kicad_3d_name"] = query.kicad_3d_name.value_or("");

  // Keeps the first refused name only, for the error text further down.
  std::optional<std::string> refused;
  bool anyUrl = false;
  for (const auto& name : namesToTry(query)) {
    if (!splitLibraryName(name)) continue;
    if (isUnsafeLibraryName(name))
      refused = refused.value_or(name);
    else
      anyUrl = true;
  }
  const bool model3dRefused = query.kicad_3d_name && isUnsafeLibraryName(*query.kicad_3d_name);
  std::string baseUrl;
  // `base` is called at most once. When it is not called `baseUrl` stays empty, which is harmless
  // because each later use needs either a match or an accepted model name.
  if (anyUrl || (query.kicad_3d_name && !model3dRefused)) baseUrl = base();

  std::string lastError;
  Json tried = Json::array();
  std::optional<std::string> matchedUrl;
  std::string body;
  for (const auto& url : anyUrl ? stockFootprintUrls(query, baseUrl) : std::vector<std::string>{}) {
    auto response = httpGet(url);
    if (!response) {
      lastError = response.message() + " on " + url;
      tried.push_back(Json{{"url", url}, {"error", response.message()}});
      continue;
    }
    if (response->status >= 400) {
      std::string text = url + ": status code " + std::to_string(response->status);
      lastError = text + " on " + url;
      tried.push_back(Json{{"url", url}, {"error", text}});
      continue;
    }
    // Any other status below 400, such as 204, is also a miss, but is listed with its number under
    // "status" instead of an error text.
    if (response->status != 200) {
      lastError = "HTTP " + std::to_string(response->status) + " on " + url;
      tried.push_back(Json{{"url", url}, {"status", response->status}});
      continue;
    }
    matchedUrl = url;
    body = std::move(response->body);
    break;
  }

  if (!matchedUrl) {
    // The refusal is reported only if nothing was requested; otherwise the error of the last
    // attempt stands. A query without any usable or refused name leaves the error text empty.
    if (tried.empty() && refused) lastError = "refused footprint name outside the library: " + *refused;
    reply["error_kicad_mod"] = Json{{"error", lastError}, {"tried_count", tried.size()}, {"tried", tried}};
  } else {
    // A body that does not parse still counts as the match: `parsed` stays unset, the text and URL
    // are returned, and no further URL is tried.
    if (auto parsed = parseKicadFootprint(body)) out.parsed = std::move(*parsed);
    reply["kicad_mod_text"] = body;
    reply["kicad_mod_url"] = *matchedUrl;
    reply["matched_footprint_name"] = matchedFootprintName(*matchedUrl);
  }

  if (query.kicad_3d_name) {
    // A refused model name is handed back as given, but never as a URL.
    if (!model3dRefused) reply["kicad_3d_url"] = baseUrl + "/models/" + *query.kicad_3d_name + ".step";
  } else if (matchedUrl) {
    std::string matched = reply["matched_footprint_name"];
    auto parts = splitLibraryName(matched);
    // A footprint part with a further slash, as in "A/B/C", gets no derived model. "A/B" gives
    // "A.3dshapes/B.step", with the extension already in the name.
    if (parts && parts->footprint.find('/') == std::string::npos) {
      std::string model = parts->library + ".3dshapes/" + parts->footprint + ".step";
      reply["kicad_3d_name"] = model;
      reply["kicad_3d_url"] = baseUrl + "/models/" + model;
    }
  }
  return out;
}

}  // namespace pf
