#pragma once
// One entry of the load cache: the identity of the file version it was read
// from and its parsed value, shared by every load of that version (also by
// loads that arrive while it is still being parsed).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <future>

#include "common/result.h"
#include "json/json.h"

namespace wow {

// A file version as its metadata tells it. Whole seconds alone would serve
// stale data after a same-second, same-size rewrite; with nanoseconds such a
// rewrite is seen.
struct FileStamp {
  int64_t sec = 0;
  int64_t nsec = 0;
  uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;

  static FileStamp of(const struct stat& st) {
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
            static_cast<uint64_t>(st.st_size)};
  }
  // Whole Unix seconds of the modification time; 0 before 1970.
  uint64_t seconds() const { return sec > 0 ? static_cast<uint64_t>(sec) : 0; }
};

struct CacheEntry {
  CacheEntry(FileStamp s, std::shared_future<Result<json::Ptr>> v)
      : stamp(s), value(std::move(v)) {}
  const FileStamp stamp;
  // Ready once the file is parsed; a load that finds the entry in flight
  // waits for it instead of parsing the same bytes again.
  const std::shared_future<Result<json::Ptr>> value;
  // Set once this version was handed to the snapshot step.
  mutable std::atomic<bool> archived{false};
};

}  // namespace wow
