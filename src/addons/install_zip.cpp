/*
 * Installs one addon from a zip held in memory: the bytes are checked against the manifest entry,
 * unpacked into a staging tree, and swapped in only once the staged folder has passed its checks.
 * install_zip downloads first and gives the disk work to rt::run_blocking. unpack_job calls
 * recover on both sides of stage_and_swap, so the steps between can return early without cleaning
 * up.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "addons/addons.h"
#include "addons/zip.h"
#include "common/diag.h"
#include "crypto/crypto.h"
#include "rt/rt.h"
#include "text/text.h"

namespace addons {

namespace {

// Steps from opening the archive to the swap; whatever they leave behind,
// the recovery after them clears.
Checked<void> stage_and_swap(const Staging& staging, const KnownAddon& row, const Entry& entry,
                             std::string_view bytes, const Limits& limits) {
  auto zip = Zip::open(bytes);
  if (!zip) return Bad(fmt::format("zip: {}", zip.error().text));
  const auto plan = TRY(check_archive(*zip, row, limits));
  auto writer = stage_tree(staging, limits.durable);
  if (!writer) return Bad(fmt::format("unpack: {}", writer.error().message()));
  TRY(unpack(*zip, plan, std::move(*writer), limits));
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
  // leads to a directory.
  if (::lstat(staging.staged().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Bad(fmt::format("zip: {} is missing", row.folder));
  }
  TRY(check_staged(row, entry, staging.tree()));
  return swap(staging);
}

}  // namespace

Checked<void> unpack_job(const fs::path& game, const KnownAddon& row, const Entry& entry,
                         std::string_view bytes, const Limits& limits) {
  TRY(check_entry(row, entry));
  if (bytes.size() != entry.size) {
    return Bad(fmt::format("{}: {} bytes, expected {}", entry.id, bytes.size(), entry.size));
  }
  if (!text::ascii_iequals(crypto::sha256_hex(bytes), text::trim(entry.sha256))) {
    return Bad(fmt::format("{}: sha256 mismatch", entry.id));
  }
  const fs::path addons = addons_dir(game);
  std::error_code ec;
  // Folders that already exist are no error.
  fs::create_directories(addons, ec);
  if (ec) return Bad(fmt::format("{}: {}", addons.string(), ec.message()));

  const Staging staging = Staging::of(addons, row);
  // A failure here ends the job before anything is staged.
  TRY(recover(staging));
  auto result = stage_and_swap(staging, row, entry, bytes, limits);
  // A failure here is only logged: the outcome of the swap is already decided and is what the
  // caller gets.
  if (auto cleared = recover(staging); !cleared) diag::say("addons: {}", cleared.error());
  return result;
}

Checked<void> install_zip(const DownloadClient& client, const fs::path& game, const KnownAddon& row,
                          const Entry& entry, const Limits& limits) {
  auto bytes = get_sized(client, entry.url, entry.size, MAX_ZIP_SIZE);
  if (!bytes) return Bad(fmt::format("{}: {}", entry.id, bytes.error().text));
  // The job captures locals by reference, so run_blocking must not return before it has finished.
  return rt::run_blocking([&] { return unpack_job(game, row, entry, *bytes, limits); });
}

}  // namespace addons
