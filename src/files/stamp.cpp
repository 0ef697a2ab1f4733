#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>

#include "files/files.h"

namespace files {

namespace {

constexpr int64_t NS = 1'000'000'000;

// Nanoseconds since 1970, wrapping rather than overflowing for a time
// beyond 2262.
int64_t to_ns(int64_t sec, int64_t nsec) {
  return static_cast<int64_t>(static_cast<uint64_t>(sec) * static_cast<uint64_t>(NS) +
                              static_cast<uint64_t>(nsec));
}

void from_ns(int64_t ns, int64_t& sec, int64_t& nsec) {
  sec = ns / NS;
  nsec = ns % NS;
  if (nsec < 0) {
    sec -= 1;
    nsec += NS;
  }
}

}  // namespace

std::expected<Stamp, std::error_code> stamp(const fs::path& path, Links links) {
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return Stamp::of(st);
}

std::string Stamp::text() const {
  return fmt::format("{}.{}.{}.{}.{}", device, inode, size, to_ns(sec, nsec),
                     to_ns(ctime_sec, ctime_nsec));
}

std::optional<Stamp> Stamp::of_text(std::string_view text) {
  Stamp s;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  const auto field = [&](auto& out, bool last) {
    const auto [p, ec] = std::from_chars(at, end, out);
    if (ec != std::errc() || (last ? p != end : (p == end || *p != '.'))) return false;
    at = last ? p : p + 1;
    return true;
  };
  if (!field(s.device, false) || !field(s.inode, false) || !field(s.size, false) ||
      !field(mtime_ns, false) || !field(ctime_ns, true))
    return std::nullopt;
  from_ns(mtime_ns, s.sec, s.nsec);
  from_ns(ctime_ns, s.ctime_sec, s.ctime_nsec);
  return s;
}

}  // namespace files
