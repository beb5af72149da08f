#include "pipeline/service_base.h"

#include <cstdlib>

#include "pipeline/embedded_service.h"

namespace pf {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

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
  return {std::string(kUnreachableBase), started.message()};
}

ServiceBase resolve(const char* variable) {
  if (auto v = envText(variable)) return {stripTrailingSlashes(*v), ""};
  return bundled();
}

}  // namespace

ServiceBase resolveConversionService() { return resolve("MESHCAST_SERVICE_API"); }
ServiceBase resolveFootlibService() { return resolve("FOOTLIB_SERVICE_API"); }
std::string conversionServiceBase() { return resolveConversionService().url; }
std::string footlibServiceBase() { return resolveFootlibService().url; }

}  // namespace pf
