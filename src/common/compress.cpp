/*
 * Converts byte strings to and from deflate data with zlib. Compression sizes its buffer for the
 * worst case up front, while inflation grows its buffer as output arrives.
 */
#include "common/compress.h"

#include <zlib.h>

namespace pf {

std::string zlibDeflate(std::string_view bytes, int level) {
  uLongf cap = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(cap, '\0');
  // `cap` goes in as the buffer's capacity and comes back as the number of bytes written.
  compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), level);
  out.resize(cap);
  return out;
}

Result<std::string> zlibInflate(std::string_view bytes, bool raw, size_t size_hint) {
  z_stream zs{};
  if (inflateInit2(&zs, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return fail("inflateInit failed");
  std::string out;
  out.resize(size_hint > 0 ? size_hint : bytes.size() * 4 + 1024);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (true) {
    // A resize can move the buffer, so the output pointer is recomputed from total_out on each
    // pass. A hint of 100 for 250 bytes grows 100, 200, 400.
    if (zs.total_out >= out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;  // truncated input
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  out.resize(zs.total_out);
  std::string msg = zs.msg ? zs.msg : "corrupt or truncated deflate data";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("inflate: " + msg);
  return out;
}

}  // namespace pf
