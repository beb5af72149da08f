// Where the remote services live. An environment variable names a deployment;
// without one, our own narvo-meshcast is started on loopback and serves both
// the conversion calls and the footprint-library URLs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"  // isValidUtf8, for the variables

namespace pf {

struct ServiceBase {
  std::string url;          // no trailing "/"
  std::string start_error;  // set when the bundled service was needed but did not start
};

// MESHCAST_SERVICE_API when set (and valid UTF-8), else the bundled service.
ServiceBase resolveConversionService();
// FOOTLIB_SERVICE_API when set (and valid UTF-8; empty stays empty), else the bundled service.
ServiceBase resolveFootlibService();

// The base URL alone. When the bundled service cannot be started this is
// "http://127.0.0.1:0", so a request fails instead of reaching something else.
std::string conversionServiceBase();
std::string footlibServiceBase();

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> envText(const char* name);
std::string stripTrailingSlashes(std::string text);

}  // namespace pf
