// SHA-256 and base64 over OpenSSL's EVP interface.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace pf {

std::string sha256Hex(std::string_view bytes);  // 64 lower-case hex digits
std::string base64Encode(std::string_view bytes);

}  // namespace pf
