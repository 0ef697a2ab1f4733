#include <sys/stat.h>

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "files/fault.h"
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

std::atomic<bool> coarse_seam{false};

__int128 wide_ns(int64_t sec, int64_t nsec) {
  return static_cast<__int128>(sec) * NS + nsec;
}

// The step of the clock that stamped this change time. The kernel takes
// change times from its coarse clock; a time in whole seconds, or in whole
// hundredths, comes from a file system that keeps no finer ones.
int64_t clock_step(int64_t ctime_nsec) {
  if (ctime_nsec == 0) return 2 * NS;
  if (ctime_nsec % 10'000'000 == 0) return 10'000'000;
  static const int64_t coarse = [] {
    struct timespec res {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{10'000'000};
    return std::max<int64_t>(wide_ns(res.tv_sec, res.tv_nsec), 1'000'000);
  }();
  return coarse;
}

}  // namespace

void fault::coarse_change_times(bool on) {
  coarse_seam.store(on);
}

bool fault::coarse_change_times() {
  return coarse_seam.load();
}

Stamp Stamp::of(const struct stat& st) {
  Stamp s{.device = static_cast<uint64_t>(st.st_dev),
          .inode = static_cast<uint64_t>(st.st_ino),
          .size = static_cast<uint64_t>(st.st_size),
          .sec = static_cast<int64_t>(st.st_mtim.tv_sec),
          .nsec = static_cast<int64_t>(st.st_mtim.tv_nsec),
          .ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec),
          .ctime_nsec = static_cast<int64_t>(st.st_ctim.tv_nsec)};
  if (coarse_seam.load(std::memory_order_relaxed)) {
    const int64_t step = clock_step(1);
    s.ctime_nsec -= s.ctime_nsec % step;
  }
  return s;
}

Stamp Stamp::taken(const struct stat& st) {
  Stamp s = of(st);
  // Read after the metadata: a change made from now on is stamped no earlier
  // than the coarse clock reads now. That clock lags the real one by a step,
  // and by more when ticks are late (an idle processor, a virtual machine);
  // a file system that keeps coarser times rounds down by up to another
  // step. Hence the wide margin: within it, the bytes decide.
  constexpr int64_t SLACK = 100'000'000;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  s.settled = wide_ns(s.ctime_sec, s.ctime_nsec) + 2 * clock_step(s.ctime_nsec) + SLACK <=
              wide_ns(now.tv_sec, now.tv_nsec);
  return s;
}

std::expected<Stamp, std::error_code> stamp(const fs::path& path, Links links) {
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return Stamp::taken(st);
}

uint64_t content_hash(std::string_view bytes) {
  return std::hash<std::string_view>{}(bytes);
}

std::optional<uint64_t> content_hash_of(const fs::path& path) {
  uint64_t hash = 0;
  const auto read = read_mapped(path, [&](std::string_view bytes) { hash = content_hash(bytes); });
  if (!read || *read == Read::Torn) return std::nullopt;
  return hash;
}

bool still_same(const Stamp& kept, std::optional<uint64_t> kept_hash, const Stamp& now,
                const fs::path& path) {
  if (kept != now) return false;
  if (kept.settled) return true;
  return kept_hash && content_hash_of(path) == kept_hash;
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
