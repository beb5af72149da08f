/*
 * Turns an environment variable into a service base URL, falling back to the embedded service when
 * the variable gives no usable text. Both services share this path and differ only in the variable
 * read.
 */
#include "pipeline/service_base.h"

#include <cstdlib>

#include "pipeline/embedded_service.h"

namespace pf {

std::optional<std::string> envText(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !isValidUtf8(v)) return std::nullopt;
  return std::string(v);
}

std::string stripTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

namespace {

ServiceBase bundled() {
  auto started = embeddedServiceBase();
  if (started) return {*started, ""};
  // Callers check start_error before sending, so the user sees this reason instead of a failed
  // connection.
  return {std::string(kUnreachableBase), started.message()};
}

ServiceBase resolve(const char* variable) {
  // A variable set to nothing still counts as set: the URL is then empty and the embedded service
  // is not started.
  if (auto v = envText(variable)) return {stripTrailingSlashes(*v), ""};
  return bundled();
}

}  // namespace

ServiceBase resolveConversionService() { return resolve("MESHCAST_SERVICE_API"); }
ServiceBase resolveFootlibService() { return resolve("FOOTLIB_SERVICE_API"); }
std::string conversionServiceBase() { return resolveConversionService().url; }
std::string footlibServiceBase() { return resolveFootlibService().url; }

}  // namespace pf
