#include "cli/view_command.h"

#include <filesystem>

#include "cli/workspace.h"
#include "common/files.h"
#include "common/output.h"
#include "footprint/chip_library.h"
#include "server/server.h"

namespace pf::cli {

namespace fs = std::filesystem;

Result<ConversionResult> convertWithProgress(const std::string& path, const std::string& bytes) {
  printOk("converting " + path + " (" + std::to_string(bytes.size() / 1024) + " KB) via service-meshcast...");
  auto result = convertStep(bytes);
  if (!result) {
    printError("conversion failed: " + result.message());
    return result.error();
  }
  printOk(std::string(result->cache_hit ? "cache HIT" : "cache MISS") + " — GLB at " + result->glb_path + " (" +
          std::to_string(result->glb_size_bytes / 1024) + " KB, " + std::to_string(result->meshes) + " meshes, " +
          std::to_string(result->nodes) + " nodes, " + std::to_string(result->duration_ms) + " ms)");
  return result;
}

Status serveForeground(std::shared_ptr<server::ServerState> state, const CliCommand& c) {
  if (auto installed = server::installInterruptHandler(); !installed) return installed;
  // Announced only once the port is ours, with the port actually bound (--port 0 picks one).
  return server::runServer(std::move(state), [&c](uint16_t port) {
    if (!c.flag("no-open")) openViewerTabLater(port, c.text("tab-name"), c.text("display-icon"));
    printOk("narvo-pinforge running on port " + std::to_string(port));
  });
}

Status runView(const CliCommand& c) {
  const std::string file = c.text("FILE");
  std::error_code ec;
  fs::path path = fs::canonical(file, ec);
  if (ec) return fail(file + " does not exist: " + systemErrorText(ec.value()));
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : toLower(name.substr(dot + 1));
  if (ext != "step" && ext != "stp") {
    printError(path.string() + " is not a .step / .stp file");
    printHint("narvo-pinforge is STEP-only; use the canonical 3D viewer for other formats");
    return fail("not a STEP file");
  }
  auto bytes = readChipFile(path);
  if (!bytes) return fail("read " + path.string() + ": " + bytes.message());
  // convertWithProgress has printed the reason; the last line stays short.
  auto converted = convertWithProgress(path.string(), *bytes);
  if (!converted) return fail("conversion failed");
  // A lone file has no library directory: its sign-off goes to the temporary directory, unbaked.
  auto state = server::makeServerState(
      server::Model{.glb_path = converted->glb_path, .source = name.empty() ? "model.step" : name, .source_type = "local-file"},
      server::Chip{.dir = std::nullopt, .mpn = stepFileStem(name.empty() ? "model.step" : name), .step_path = path.string()},
      c.port());
  // The file the user named may be opened and revealed, though it lies outside any library.
  state->user_paths.set({path.string()});
  return serveForeground(state, c);
}

}  // namespace pf::cli
