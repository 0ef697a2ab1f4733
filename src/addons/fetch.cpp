/*
 * Settles the manifest's address and hands out parsed manifests through a cache keyed by address.
 * ManifestCache::fetch answers from a kept copy or, still holding its lock, has first_manifest try
 * one or two addresses through read_manifest. Only successes are kept, so the next caller after a
 * failure sends a new request. The features functions sit on top and turn a failure into default
 * Features.
 */
#include "addons/fetch.h"

#include <fmt/format.h>

#include <vector>

#include "common/diag.h"
#include "config/config.h"
#include "files/files.h"
#include "net/net.h"
#include "text/text.h"

namespace addons {

namespace {

// The text names MANIFEST_CAP, so this suits only requests made with that cap.
std::string failure_text(const net::Failure& f) {
  if (f.kind == net::FailureKind::TooLarge) {
    return fmt::format("the answer is larger than {} bytes", MANIFEST_CAP);
  }
  return f.detail;
}

}  // namespace

std::string default_manifest_url() {
  return fmt::format("{}/addons/manifest.json", config::DOWNLOAD_URL);
}

std::string fallback_manifest_url() {
  return fmt::format("{}/api/app/addons", config::SITE_URL);
}

std::string manifest_url_from(const std::optional<std::string>& value) {
  if (!value || !text::is_valid_utf8(*value)) return default_manifest_url();
  const std::string_view v = text::trim(*value);
  return net::https_or_local(v) ? std::string(v) : default_manifest_url();
}

const std::string& manifest_url() {
  // Never destroyed: background tasks may read it while the process ends.
  static const std::string* url =
      new std::string(manifest_url_from(files::process_env(MANIFEST_ENV)));
  return *url;
}

Checked<Manifest> read_manifest(const DownloadClient& client, const std::string& url) {
  const auto got = client.get(url, MANIFEST_TIMEOUT, MANIFEST_CAP);
  if (!got) return Bad(fmt::format("manifest: {}", failure_text(got.error())));
  if (got->status < 200 || got->status > 299) {
    return Bad(fmt::format("manifest: {}", net::reason_phrase(got->status)));
  }
  auto manifest = parse_manifest(got->body);
  if (!manifest) return Bad("manifest: the answer is not a readable manifest");
  return manifest;
}

Checked<Manifest> first_manifest(const DownloadClient& client,
                                 std::span<const std::string> addresses) {
  // This is what an empty list of addresses returns.
  Checked<Manifest> latest = Bad("manifest: no address to try");
  for (const std::string& url : addresses) {
    latest = read_manifest(client, url);
    if (latest) return latest;
    if (addresses.size() == 2) diag::say("{} ({})", latest.error(), url);
  }
  return latest;
}

Checked<Manifest> ManifestCache::fetch(const DownloadClient& client, const std::string& url) {
  const auto guard = lock_.lock();
  const auto now = now_();
  // Clears stale entries of every address, so whatever find returns next needs no age check. An
  // entry 39,599 s old stays; at 39,600 s it goes.
  std::erase_if(kept_,
                [&](const auto& item) { return now - item.second.fetched >= MANIFEST_STALE; });
  if (auto it = kept_.find(url); it != kept_.end()) return it->second.manifest;

  std::vector<std::string> addresses{url};
  // The address decides, not where it came from: an override that spells out the default gets the
  // fallback too. A manifest from the fallback is still kept under `url`.
  if (url == default_manifest_url()) addresses.push_back(fallback_manifest_url());
  auto manifest = first_manifest(client, addresses);
  // The clock is read again because the requests may have taken many seconds; the age counts from
  // arrival.
  if (manifest) kept_.insert_or_assign(url, Kept{.fetched = now_(), .manifest = *manifest});
  return manifest;
}

void ManifestCache::evict(std::string_view url) {
  // Waits for a fetch in progress, since fetch holds this lock throughout.
  const auto guard = lock_.lock();
  if (auto it = kept_.find(url); it != kept_.end()) kept_.erase(it);
}

ManifestCache& ManifestCache::shared() {
  // Never destroyed, like the address.
  static ManifestCache* cache = new ManifestCache();
  return *cache;
}

Features features(ManifestCache& cache, const DownloadClient& client, const std::string& url) {
  auto manifest = cache.fetch(client, url);
  if (!manifest) {
    diag::say("addons: {}", manifest.error());
    return {};
  }
  return manifest->features;
}

Features features() {
  // A client is built on each call, even when the cache has the answer, and download_client ends
  // the process if it cannot build one.
  return features(ManifestCache::shared(), download_client(), manifest_url());
}

}  // namespace addons
