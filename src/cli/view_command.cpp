#include "common/threads.h"
#include "cli/view_command.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/workspace.h"
#include "common/files.h"
#include "common/output.h"
#include "pipeline/step_meta.h"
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
  auto bytes = readFile(path);
  if (!bytes) return fail("read " + path.string() + ": " + bytes.message());
  // convertWithProgress has printed the reason; the last line stays short.
  auto converted = convertWithProgress(path.string(), *bytes);
  if (!converted) return fail("conversion failed");
  auto state = server::makeServerState(converted->glb_path, name.empty() ? "model.step" : name, "local-file", c.port());
  // The file the user named may be opened and revealed, though it lies outside any library.
  state->user_paths.set({path.string()});
  return serveForeground(state, c);
}

Status runDetect(const CliCommand& c) {
  const std::string dirText = c.text("DIR");
  fs::path dir = dirText;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("not a directory: " + dirText);
  fs::path trimmed = dir;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::string mpn = trimmed.filename().string();
  if (mpn.empty() || mpn == "." || mpn == "..") return fail("can't derive MPN from dir: " + dirText);
  fs::path step = dir / (mpn + ".step");
  if (!fs::exists(step, ec)) step = dir / (mpn + ".STEP");
  if (!fs::exists(step, ec)) return fail("no .step file in " + dirText);
  auto bytes = readFile(step);
  if (!bytes) return fail("read STEP: " + bytes.message());
  auto converted = convertStep(*bytes);
  if (!converted) return fail("conversion failed: " + converted.message());

  Json spec = nullptr;
  if (auto text = readFile(dir / "info.json"))
    if (auto parsed = parseJson(*text)) spec = *parsed;
  auto state = server::makeServerState(converted->glb_path, mpn + ".step", "part-harvester", c.port());
  state->spec.set(spec);
  state->library_dir.set(dir.string());
  state->source_step_path.set(step.string());
  startQuietThread([state] {
    if (auto served = server::runServer(state); !served) {
      std::string line = "Error: " + served.message() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  auto meta = fetchStepMeta(*bytes);
  const bool available = meta && meta->has_value();
  const uint64_t glbKb = converted->glb_size_bytes / 1024, stepKb = bytes->size() / 1024;
  if (c.flag("json")) {
    Json report{{"glb_cache_hit", converted->cache_hit},
                {"glb_meshes", converted->meshes},
                {"glb_nodes", converted->nodes},
                {"glb_size_kb", glbKb},
                {"headless_detect_status",
                 "stub — full detection requires live webview; loads STEP + caches GLB + checks /step-meta availability"},
                {"mpn", mpn},
                {"source", mpn + ".step"},
                {"spec", spec},
                {"step_meta_available", available},
                {"step_size_kb", stepKb}};
    std::puts(compactJson(report).c_str());
    return okStatus();
  }
  printOk("MPN: " + mpn);
  printOk("STEP: " + std::to_string(stepKb) + " KB → GLB: " + std::to_string(glbKb) + " KB (" +
          (converted->cache_hit ? "cached" : "fresh") + ")");
  if (const Json* family = member(spec, "package_family")) printOk("package: " + compactJson(*family));
  if (const Json* pins = member(spec, "pin_count")) printOk("pin count: " + compactJson(*pins));
  printOk(std::string("step-meta available: ") +
          (available ? "yes" : meta ? "no (service-meshcast /step-meta not deployed)" : "error"));
  return okStatus();
}

}  // namespace pf::cli
