#pragma once
// Fetching the addon manifest: its address (an environment override or the
// built-in one, with a fallback on the maker's web service), and the
// in-memory cache every caller shares, behind a lock held across the fetch
// so that callers asking at once cause one request.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "addons/download.h"
#include "addons/manifest.h"
#include "common/result.h"
#include "rt/rt.h"

namespace addons {

// The environment variable that points the manifest elsewhere (tests, a
// staging service).
inline constexpr std::string_view MANIFEST_ENV = "QUILLORY_ADDONS_URL";
// 20 s for a manifest request, and a cap on its body.
inline constexpr std::chrono::milliseconds MANIFEST_TIMEOUT = 20s;
inline constexpr size_t MANIFEST_CAP = size_t{8} << 20;
// A cached manifest goes stale 11 hours after it was fetched.
inline constexpr std::chrono::seconds MANIFEST_STALE{39'600};

// https://<download host>/addons/manifest.json
std::string default_manifest_url();
// https://<web service>/api/app/addons, tried when the default fails.
std::string fallback_manifest_url();

// The manifest address for a value of QUILLORY_ADDONS_URL (none: unset):
// the value without surrounding white space when it begins with "https://",
// "http://localhost:" or "http://127.0.0.1:", else the default.
std::string manifest_url_from(const std::optional<std::string>& value);
// The address of this process, read from its environment on first use.
const std::string& manifest_url();

// One manifest from one address.
Checked<Manifest> read_manifest(const DownloadClient& client, const std::string& url);
// The first of the addresses that gives a manifest, or the last failure.
// With two addresses each failure is written as "<failure> (<address>)".
Checked<Manifest> first_manifest(const DownloadClient& client,
                                 std::span<const std::string> addresses);

// Manifests by address, each kept until it goes stale or is evicted.
class ManifestCache {
 public:
  using Now = std::function<rt::Clock::time_point()>;
  explicit ManifestCache(Now now = [] { return rt::Clock::now(); }) : now_(std::move(now)) {}
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  // The manifest of `url`: the cached one while fresh, else fetched (the
  // built-in address falling back to the web service) and cached under
  // `url`. A failure leaves the cache as it was.
  Checked<Manifest> fetch(const DownloadClient& client, const std::string& url);
  // Forgets `url`'s manifest, so that the next caller fetches it again.
  void evict(std::string_view url);

  // The cache of this process.
  static ManifestCache& shared();

 private:
  struct Kept {
    rt::Clock::time_point fetched;
    Manifest manifest;
  };
  Now now_;
  rt::FifoMutex lock_;
  std::map<std::string, Kept, std::less<>> kept_;
};

// The manifest every install and update pass uses: `url` is the process's
// manifest_url(), `cache` its shared cache; tests give their own.
inline Checked<Manifest> fetch_manifest(const DownloadClient& client, const std::string& url,
                                        ManifestCache& cache = ManifestCache::shared()) {
  return cache.fetch(client, url);
}

// The features of the manifest at `url` through `cache`; both off, after a
// line "addons: <failure>", when it cannot be had.
Features features(ManifestCache& cache, const DownloadClient& client, const std::string& url);

}  // namespace addons
