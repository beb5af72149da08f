// A minimal compound-file writer for tests: lays out a valid container with
// the given streams so a test can corrupt exactly one structure of it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pf::test {

struct CfbImage {
  std::string bytes;
  uint32_t sector_len = 512;
  uint32_t fat_start = 0;        // FAT sectors are contiguous from here
  uint32_t dir_start = 0;        // directory sectors are contiguous from here
  uint32_t minifat_start = 0;    // 0xFFFFFFFE when there is no mini stream
  uint32_t ministream_start = 0;
  uint32_t spare_start = 0;      // free sectors left for tests to fill
  std::map<std::string, uint32_t> entry_ids;  // "/A/Data" -> directory entry id

  size_t sectorOffset(uint32_t id) const { return (static_cast<size_t>(id) + 1) * sector_len; }
  size_t entryOffset(uint32_t id) const {
    const uint32_t per = sector_len / 128;
    return sectorOffset(dir_start + id / per) + (id % per) * 128;
  }
  size_t fatOffset(uint32_t id) const { return sectorOffset(fat_start) + 4 * static_cast<size_t>(id); }
  size_t minifatOffset(uint32_t id) const { return sectorOffset(minifat_start) + 4 * static_cast<size_t>(id); }
};

struct CfbSpec {
  // Stream paths ("/A/Data" or "Name"); storages on the way are created.
  std::vector<std::pair<std::string, std::string>> streams;
  // Storages without streams.
  std::vector<std::string> storages;
  int version = 3;
  uint32_t spare_sectors = 0;
};

CfbImage buildCfb(const CfbSpec& spec);

// A version 3 container holding `streams` and the empty `storages`.
inline CfbImage writeCfb(std::vector<std::pair<std::string, std::string>> streams,
                         std::vector<std::string> storages = {}) {
  CfbSpec spec;
  spec.streams = std::move(streams);
  spec.storages = std::move(storages);
  return buildCfb(spec);
}

void put16(std::string& b, size_t off, uint16_t v);
void put32(std::string& b, size_t off, uint32_t v);

}  // namespace pf::test
