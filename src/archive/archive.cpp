/*
 * Turns times into day texts and account names into folder names, lists what an archive holds, and
 * converts JSON content from and to gzip bytes. The two listings share one helper that filters and
 * sorts. Reading runs from file bytes through gunzip to the JSON parser, and a failure at one of
 * these steps ends as an empty optional, while gzip hands back the compressor's error. No state is
 * kept between calls.
 */
#include "archive/archive.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

#include "archive/zstream.h"
#include "files/files.h"
#include "text/text.h"

namespace archive {

std::string day(int64_t seconds) {
  // Days since 1970-01-01, rounded down, then the era-based civil date
  // (400-year eras of 146,097 days, years starting in March).
  int64_t z = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  // Counts from 0000-03-01, so that the leap day comes last in a year and shifts no other date.
  // Second -1 is day -1, here 719467: era 4, day 135079 of it, year 369 of the era, day 305 of
  // that year, which ends as 1969-12-31.
  z += 719468;
  // Division truncates toward zero, so a negative z is lowered first to round down; doe then stays
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began the March before, so they belong to the next
  // calendar year.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

namespace {

// The first eight hex digits of the SHA-256 of `bytes`.
std::string short_hash(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1 || len < 4) {
    // Only when libcrypto itself is broken; a fixed text keeps the folder
    // name usable.
    return "00000000";
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", md[0], md[1], md[2], md[3]);
}

// A listing's entries whose names are UTF-8 and that `keep` names (day text
// or account name), sorted by that name, then by path.
template <class Keep>
std::vector<Entry> list(const files::Held& folder, Keep keep) {
  std::vector<Entry> out;
  for (const auto& e : folder.entries()) {
    if (!text::is_valid_utf8(e.name)) continue;
    if (auto kept = keep(e)) out.push_back({std::move(*kept), e.path, e.kind == files::Kind::Link});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  return out;
}

}  // namespace

namespace {

constexpr size_t TAG = 9;  // "_" and 8 hex digits

// Matches the endings distinct_name adds. Uppercase hex digits don't count, since short_hash
// writes lowercase ones.
bool looks_tagged(std::string_view name) {
  if (name.size() < TAG || name[name.size() - TAG] != '_') return false;
  for (const char c : name.substr(name.size() - TAG + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string distinct_name(std::string_view name, size_t room) {
  std::string safe = files::safe_name(name);
  // Names that safe_name had to change may all come out alike ("...",
  // ". ." and a lone invalid byte all give "_"); the hash of the original
  // keeps their files apart. Names it leaves alone keep their file.
  if (safe == name && safe.size() <= room && !looks_tagged(safe)) return safe;
  // Walks whole characters and stops before one that would leave fewer than TAG bytes. With room
  // 12, a two-byte character starting at byte 2 ends at 4, and 4 + 9 is over 12, so the cut stays
  // at 2.
  size_t cut = 0;
  for (size_t at = 0; at < safe.size();) {
    size_t next = at;
    text::next_char(safe, next);
    if (next + TAG > room) break;
    cut = at = next;
  }
  safe.resize(cut);
  // The hash covers the uncut original, so long names that share a beginning can still be told
  // apart.
  return safe + "_" + short_hash(name);
}

fs::path account_folder(const fs::path& root, std::string_view account) {
  return root / distinct_name(account);
}

std::vector<Entry> days(const files::Held& folder) {
  return list(folder, [](const files::DirEntry& e) {
    constexpr std::string_view suffix = ".json.gz";
    std::optional<std::string> day_text;
    // Ten bytes of day text plus the eight of the suffix. Whether the ten form a real date is not
    // checked here; is_date does that.
    if (e.name.size() == 18 && e.name.ends_with(suffix)) day_text = e.name.substr(0, 10);
    return day_text;
  });
}

std::vector<Entry> accounts(const files::Held& folder) {
  return list(folder, [](const files::DirEntry& e) {
    std::optional<std::string> kept;
    if (e.kind == files::Kind::Directory || e.kind == files::Kind::Link) kept = e.name;
    return kept;
  });
}

std::optional<std::string> gunzip(std::string_view bytes, size_t cap) {
  // Adding 16 makes zlib accept only a gzip wrapper and check its CRC-32 and length.
  auto zs = ZStream::inflater(16 + MAX_WBITS);
  if (!zs) return std::nullopt;
  (*zs)->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  (*zs)->avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  // zlib stops at the end of the first member: anything after it is ignored.
  while (rc == Z_OK) {
    (*zs)->next_out = reinterpret_cast<Bytef*>(buf);
    (*zs)->avail_out = sizeof buf;
    rc = inflate(zs->get(), Z_NO_FLUSH);
    const size_t produced = sizeof buf - (*zs)->avail_out;
    // Checked before appending, so out never grows past cap; output of exactly cap bytes passes.
    if (out.size() + produced > cap) return std::nullopt;
    out.append(buf, produced);
  }
  // Input that is empty or stops early leaves the loop with Z_BUF_ERROR once inflate can make no
  // progress.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool is_date(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  int fields[3] = {};
  for (const auto& [at, len, index] : {std::tuple{0, 4, 0}, {5, 2, 1}, {8, 2, 2}}) {
    for (int i = at; i < at + len; ++i) {
      const char c = day[static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      fields[index] = fields[index] * 10 + (c - '0');
    }
  }
  const auto [year, month, mday] = fields;
  if (month < 1 || month > 12 || mday < 1) return false;
  // 2000 and 2024 are leap years, 1900 is not, so 1900-02-29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mday <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

namespace {

std::optional<json::Value> parse_gz(const std::expected<std::string, std::error_code>& bytes,
                                    size_t cap) {
  if (!bytes) return std::nullopt;
  auto content = gunzip(*bytes, cap);
  if (!content) return std::nullopt;
  auto value = json::parse(*content);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<json::Value> read_gz(const fs::path& path, size_t cap) {
  return parse_gz(files::read_all(path), cap);
}

std::optional<json::Value> read_gz(const files::Held& folder, std::string_view name, size_t cap) {
  return parse_gz(folder.read(name), cap);
}

std::expected<std::string, std::error_code> gzip(std::string_view bytes) {
  static constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);

  // Negative window bits give raw deflate without a wrapper, since the header is already in out
  // and the trailer is appended by hand.
  auto zs = ZStream::deflater(6, -MAX_WBITS);
  if (!zs) return std::unexpected(zs.error());
  const size_t header = out.size();
  // Room for the worst case lets a single deflate call with Z_FINISH complete; the buffer is
  // trimmed to the real length afterwards.
  out.resize(header + deflateBound(zs->get(), static_cast<uLong>(bytes.size())));
  (*zs)->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  (*zs)->avail_in = static_cast<uInt>(bytes.size());
  (*zs)->next_out = reinterpret_cast<Bytef*>(out.data() + header);
  (*zs)->avail_out = static_cast<uInt>(out.size() - header);
  const int rc = deflate(zs->get(), Z_FINISH);
  if (rc != Z_STREAM_END) return std::unexpected(zlib_error(rc));
  out.resize(header + (*zs)->total_out);

  const uLong crc =
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  const auto size = static_cast<uint32_t>(bytes.size());  // the length modulo 2^32
  // Least significant byte first, as gzip requires: a length of 300 is written as 2C 01 00 00.
  for (uint32_t word : {static_cast<uint32_t>(crc), size})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  return out;
}

}  // namespace archive
