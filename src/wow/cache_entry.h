#pragma once
// One entry of the load cache: the identity of the file version it was read
// from and its parsed value, shared by every load of that version (also by
// loads that arrive while it is still being parsed).
#include <atomic>
#include <future>
#include <optional>

#include "common/result.h"
#include "files/files.h"
#include "json/json.h"

namespace wow {

struct CacheEntry {
  CacheEntry(files::Stamp s, std::shared_future<Result<json::Ptr>> v)
      : stamp(s), value(std::move(v)) {}
  // The file's whole identity (files::Stamp): keyed on size and time alone,
  // a rewrite in place with its time put back would be served stale.
  const files::Stamp stamp;
  // Ready once the file is parsed; a load that finds the entry in flight
  // waits for it instead of parsing the same bytes again.
  const std::shared_future<Result<json::Ptr>> value;
  // Set once this version was handed to the snapshot step.
  mutable std::atomic<bool> archived{false};
  // Under an unsettled stamp, the hash of the bytes parsed, written before
  // the value is ready: the next load compares the bytes instead of
  // trusting the metadata (files::still_same).
  mutable std::optional<uint64_t> hash;
};

}  // namespace wow
