#pragma once
// A zip writer that writes whatever it is told, for archives no honest
// archiver makes: any name, a declared size that is not the real one, a
// wrong CRC, any system and mode, any number of entries. Entries are stored,
// or deflated by zlib; the checksum is zlib's CRC-32 of the content unless
// one is given.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct RawEntry {
  std::string name;
  std::string content;  // what the entry unpacks to
  bool deflate = false;
  std::optional<uint32_t> declared;  // the uncompressed size written; default the real one
  std::optional<uint32_t> crc;       // default: the CRC-32 of `content`
  uint8_t opsys = 3;                 // 3 Unix, 0 MS-DOS
  uint32_t mode = 0100644;           // Unix mode, in the high half of the attributes
};

inline std::string raw_deflate(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string raw_zip(std::span<const RawEntry> entries) {
  auto u16 = [](std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&](std::string& out, uint32_t v) {
    u16(out, v & 0xffff);
    u16(out, v >> 16);
  };
  std::string out;
  std::string central;
  for (const RawEntry& e : entries) {
    const std::string data = e.deflate ? raw_deflate(e.content) : e.content;
    const uint32_t crc = e.crc.value_or(crc_of(e.content));
    const uint32_t size = e.declared.value_or(static_cast<uint32_t>(e.content.size()));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t method = e.deflate ? 8 : 0;
    // Local header.
    u32(out, 0x04034b50);
    u16(out, 20);  // version needed
    u16(out, 0);   // flags
    u16(out, method);
    u16(out, 0);     // time
    u16(out, 0x21);  // date: 1980-01-01
    u32(out, crc);
    u32(out, static_cast<uint32_t>(data.size()));
    u32(out, size);
    u16(out, static_cast<uint32_t>(e.name.size()));
    u16(out, 0);  // extra
    out.append(e.name);
    out.append(data);
    // Central directory record.
    u32(central, 0x02014b50);
    u16(central, (uint32_t{e.opsys} << 8) | 20);  // made by
    u16(central, 20);
    u16(central, 0);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<uint32_t>(data.size()));
    u32(central, size);
    u16(central, static_cast<uint32_t>(e.name.size()));
    u16(central, 0);  // extra
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, e.mode << 16);
    u32(central, offset);
    central.append(e.name);
  }
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out.append(central);
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<uint32_t>(entries.size()));
  u16(out, static_cast<uint32_t>(entries.size()));
  u32(out, static_cast<uint32_t>(central.size()));
  u32(out, central_at);
  u16(out, 0);
  return out;
}

}  // namespace testing_support
