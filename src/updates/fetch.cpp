// Checking the endpoints, downloading and keeping a verified bundle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "common/diag.h"
#include "common/fd.h"
#include "config/config.h"
#include "files/held.h"
#include "json/json.h"
#include "shell/events.h"
#include "text/text.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace updates {

namespace {

using Clock = std::chrono::steady_clock;

// Gives timeouts and oversized answers a fixed wording; any other kind passes on the client's own
// detail. Only the text comes from here, so a caller that must tell a timeout apart, as ask does,
// looks at the kind itself.
std::string failure_text(const net::Failure& f) {
  switch (f.kind) {
    case net::FailureKind::TimedOut:
      return "no answer in time";
    case net::FailureKind::TooLarge:
      return "the answer is larger than its cap";
    default:
      return f.detail;
  }
}

// One endpoint's answer: none when it offers nothing.
using Answer = std::expected<std::optional<Release>, CheckError>;

// Three outcomes: an error when the endpoint failed or its answer is unusable, an empty value when
// it answered but has nothing newer, and a release otherwise. The difference matters to check,
// which goes on to the next endpoint after an error but stops at an empty value.
Answer ask(const Updates& u, const std::string& url, std::chrono::milliseconds left) {
  // The time left bounds the request, so a slow endpoint cannot run past the deadline that check
  // shares out among them.
  net::Request request{.url = url, .timeout = left, .body_cap = u.config().limits.description_cap};
  request.header("Accept", "application/json");
  auto out = u.client().send(request);
  if (!out) {
    return std::unexpected(CheckError{.text = fmt::format("{}: {}", url, failure_text(out.error())),
                                      .timed_out = out.error().kind == net::FailureKind::TimedOut});
  }
  if (out->status == 204) return std::nullopt;
  if (out->status != 200) {
    return std::unexpected(
        CheckError{.text = fmt::format("{}: {}", url, net::reason_phrase(out->status))});
  }
  auto release = parse_description(out->body);
  if (!release) {
    return std::unexpected(CheckError{.text = fmt::format("{}: {}", url, release.error())});
  }
  // An equal version is not newer: offered 1.4.0 while running 1.4.0 gives false, and the answer
  // becomes empty. A version that cannot be compared is an error instead.
  auto newer = is_newer(release->version, config::VERSION);
  if (!newer) return std::unexpected(CheckError{.text = fmt::format("{}: {}", url, newer.error())});
  if (!*newer) return std::nullopt;
  return std::move(*release);
}

// Collects a bundle, refusing one over the cap as soon as its declared
// length or its running total says so.
class Bundle : public net::BodySink {
 public:
  explicit Bundle(size_t cap) : cap_(cap) {}

  // A returned text stops the transfer, and download reports it as the reason; nullopt lets it go
  // on. Refusing by status here keeps an error page from being collected as a bundle.
  net::Stop head(const net::Head& h) override {
    if (h.status < 200 || h.status > 299) return net::reason_phrase(h.status);
    // A missing length is accepted, since chunk counts the bytes anyway.
    if (h.content_length && *h.content_length > cap_) return too_large();
    return std::nullopt;
  }
  net::Stop chunk(std::string_view bytes) override {
    // Subtracting from the cap avoids a sum that could overflow, and it cannot wrap because the
    // bytes held never exceed the cap. With a cap of 100 and 90 held, a chunk of 10 is taken and
    // one of 11 refused.
    if (bytes.size() > cap_ - bytes_.size()) return too_large();
    bytes_.append(bytes);
    return std::nullopt;
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string too_large() const { return fmt::format("the bundle is larger than {} bytes", cap_); }
  size_t cap_;
  std::string bytes_;
};

// Redirects stay on https (the client's own rule) and few.
bool follow(std::span<const std::string> chain, std::string_view next) {
  return chain.size() <= 4 && net::is_https(next);
}

// The bundle's bytes as the server stores them, verified against the
// release's signature.
Checked<std::string> download(const Updates& u, const Release& release) {
  Bundle bundle(u.config().limits.download_cap);
  // The request holds a plain pointer to the bundle, which must therefore outlive the send.
  // Identity encoding matters because the signature covers the exact bytes, and a compressed body
  // would not match it.
  net::Request request{.url = release.url,
                       .timeout = u.config().limits.check,
                       .encoding = net::Encoding::Identity,
                       .follow = follow,
                       .sink = &bundle};
  request.header("Accept", "application/octet-stream");
  if (auto out = u.client().send(request); !out) {
    // Stopped means the transfer was ended on this side, so its detail is already the full reason.
    if (out.error().kind == net::FailureKind::Stopped) return Bad(out.error().detail);
    return Bad(failure_text(out.error()));
  }
  std::string bytes = bundle.take();
  // Verified before anything is returned, so the caller never writes bytes that failed the check.
  TRY(minisign::verify(u.config().pubkey, release.signature, bytes));
  return bytes;
}

// A kept bundle counts only when it is a regular file that verifies against
// the release offered now; anything else at its path is no bundle.
bool kept_and_valid(const Updates& u, const fs::path& path, const Release& release) {
  // The path has the form data folder/update/file, so two steps up is the data folder, from which
  // the update folder is reached.
  const auto folder = files::folder_of(path.parent_path().parent_path(), path);
  if (!folder) return false;
  auto bytes = folder->read(path.filename().native(), u.config().limits.download_cap);
  // The signature comes from the present offer, not from the time of the download. If a version is
  // published again with other bytes, the old file fails here and fetch downloads it anew.
  return bytes && minisign::verify(u.config().pubkey, release.signature, *bytes).has_value();
}

// Written whole in the update folder, held from the data folder down, so
// that a link in its place never takes the bundle elsewhere. A partial file
// of an earlier version's download goes.
Checked<void> keep(const fs::path& dir, const fs::path& path, std::string_view bytes) {
  const auto folder = files::Held::open(dir.parent_path(), dir, files::Make::Yes);
  if (!folder) {
    return Bad(
        fmt::format("create {}: {}", folder.error().at.string(), folder.error().error.message()));
  }
  fs::path part = path.filename();
  // Only what follows the last dot is replaced: Quillory-1.4.0.update becomes Quillory-1.4.0.part.
  // The removal's result is ignored because there is usually no such file.
  part.replace_extension("part");
  (void)folder->remove(part.native());
  if (auto w = folder->write(path.filename().native(), bytes, files::Access::Shared); !w)
    return Bad(fmt::format("write {}: {}", path.string(), w.error().message()));
  return {};
}

}  // namespace

Updates::Updates(Config config, std::shared_ptr<net::Client> client)
    : config_(std::move(config)), client_(std::move(client)) {}

// Returns a copy made under the lock, so the caller can use it while another thread sets or clears
// the value.
std::optional<std::string> Updates::ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void Updates::set_ready(std::string version) {
  std::lock_guard lock(mu_);
  ready_ = std::move(version);
}

void Updates::clear() {
  std::lock_guard lock(mu_);
  ready_.reset();
}

fs::path folder(const Context& ctx) {
  return ctx.shell.data_dir / "update";
}

// Builds the file name from a version that came over the network, so only ASCII letters, digits,
// '-' and '.' are let through. A '/' could otherwise lead out of the folder. Version 1.4.0 gives
// Quillory-1.4.0.update, while 1.4.0+7 gives nothing because of the '+'.
std::optional<fs::path> kept(const fs::path& dir, std::string_view version) {
  if (version.empty()) return std::nullopt;
  for (char c : version) {
    if (!text::is_ascii_letter(c) && !text::is_ascii_digit(c) && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return dir / fmt::format("Quillory-{}.update", version);
}

// Without a path to keep, every entry is tried for removal. Entries are compared by whole path, so
// the one to keep must be built from the same dir, as kept does. A folder that cannot be opened
// leaves nothing to do, and failed removals are ignored.
void forget_others(const fs::path& dir, const std::optional<fs::path>& keep) {
  const auto folder = files::Held::open(dir.parent_path(), dir);
  if (!folder) return;
  for (const auto& entry : folder->entries()) {
    // Folders among them stay: unlink does not delete them.
    if (!keep || entry.path != *keep) (void)folder->remove(entry.name);
  }
}

std::expected<std::optional<Release>, CheckError> check(const Context& ctx,
                                                        std::chrono::milliseconds limit) {
  // One deadline covers all endpoints together. With a limit of 10 s and a first endpoint that
  // fails after 7 s, the second gets about 3 s.
  const auto deadline = Clock::now() + limit;
  const Updates& u = *ctx.updates;
  if (u.config().off) return std::unexpected(CheckError{.text = "self-update is off"});
  const auto list = endpoints(u.config().endpoints, ctx.shell.env("QUILLORY_UPDATE_URL"));
  // The whole list is looked at before the first request, so one bad entry fails the check with
  // nothing sent.
  for (const auto& e : list) {
    if (!net::is_https(e))
      return std::unexpected(CheckError{.text = "the endpoint is not https: " + e});
  }
  // Returned as it stands when the list is empty; otherwise each failure replaces it, and the
  // caller sees the last one.
  CheckError last{.text = "no update endpoint"};
  for (const auto& templ : list) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast rounds towards zero, so less than a whole millisecond left also counts as timed
    // out.
    if (left <= 0ms)
      return std::unexpected(CheckError{.text = "no answer in time", .timed_out = true});
    auto answer = ask(u, fill(templ, config::VERSION), left);
    // The first endpoint that answers settles it, even when it says there is nothing newer.
    if (answer) return answer;
    last = std::move(answer.error());
  }
  return std::unexpected(std::move(last));
}

// Checks, reuses or downloads the bundle, then announces it. Failures are only logged, and they
// leave the ready version as it was.
void fetch(const Context& ctx) {
  Updates& u = *ctx.updates;
  if (u.config().off) return;
  // Held until the function returns, so that looking at the kept file, removing it and writing the
  // new one form one step for whoever takes the same lock.
  auto held = u.files().lock();

  auto checked = check(ctx, u.config().limits.check);
  if (!checked) {
    diag::say("update: check: {}", checked.error().text);
    return;
  }
  if (!*checked) return;
  const Release& release = **checked;

  const fs::path dir = folder(ctx);
  const auto path = kept(dir, release.version);
  if (!path) {
    // The version is the server's text; written as a JSON string, its quotes and control
    // characters are escaped in the log.
    diag::say("update: unexpected version {}", json::to_string(json::Value(release.version)));
    return;
  }
  if (!kept_and_valid(u, *path, release)) {
    // Whatever is there (a corrupt file, a folder) is no bundle.
    if (const auto folder = files::folder_of(dir.parent_path(), *path))
      (void)folder->remove_tree(path->filename().native());
    auto bytes = download(u, release);
    if (!bytes) {
      diag::say("update: download {}: {}", release.version, bytes.error());
      return;
    }
    if (auto kept_now = keep(dir, *path, *bytes); !kept_now) {
      diag::say("update: keep {}: {}", release.version, kept_now.error());
      return;
    }
    // Other files go only once the new bundle is written, so a failed download does not cost an
    // older one.
    forget_others(dir, *path);
  }
  // Reached with a fresh download and with a bundle kept from before. The version is set before
  // the event, so a listener that asks ready() finds it.
  u.set_ready(release.version);
  ctx.shell.events.emit(shell::events::UPDATE_READY);
}

}  // namespace updates
