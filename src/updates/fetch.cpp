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
#include "files/files.h"
#include "json/json.h"
#include "shell/events.h"
#include "text/text.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace updates {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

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

Answer ask(const Updates& u, const std::string& url, std::chrono::milliseconds left) {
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

  net::Stop head(const net::Head& h) override {
    if (h.status < 200 || h.status > 299) return net::reason_phrase(h.status);
    if (h.content_length && *h.content_length > cap_) return too_large();
    return std::nullopt;
  }
  net::Stop chunk(std::string_view bytes) override {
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
  net::Request request{.url = release.url,
                       .timeout = u.config().limits.check,
                       .encoding = net::Encoding::Identity,
                       .follow = follow,
                       .sink = &bundle};
  request.header("Accept", "application/octet-stream");
  if (auto out = u.client().send(request); !out) {
    if (out.error().kind == net::FailureKind::Stopped) return Bad(out.error().detail);
    return Bad(failure_text(out.error()));
  }
  std::string bytes = bundle.take();
  TRY(minisign::verify(u.config().pubkey, release.signature, bytes));
  return bytes;
}

// A kept bundle counts only when it is a regular file that verifies against
// the release offered now; anything else at its path is no bundle.
bool kept_and_valid(const Updates& u, const fs::path& path, const Release& release) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = files::read_all(path, u.config().limits.download_cap);
  return bytes && minisign::verify(u.config().pubkey, release.signature, *bytes).has_value();
}

// Written plainly to the partial file, then renamed to its kept name.
Checked<void> keep(const fs::path& dir, const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Bad(fmt::format("create {}: {}", dir.string(), ec.message()));
  fs::path part = path;
  part.replace_extension("part");
  auto failed = [&](std::string text) -> Checked<void> {
    ::unlink(part.c_str());
    return Bad(std::move(text));
  };
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return failed(errno_text("open " + part.string()));
  if (auto w = files::write_all(fd.get(), bytes); !w) {
    return failed(fmt::format("write {}: {}", part.string(), w.error().message()));
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return failed(errno_text("close"));
  if (::rename(part.c_str(), path.c_str()) != 0) return failed(errno_text("rename"));
  return {};
}

}  // namespace

Updates::Updates(Config config, std::shared_ptr<net::Client> client)
    : config_(std::move(config)), client_(std::move(client)) {}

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

std::optional<fs::path> kept(const fs::path& dir, std::string_view version) {
  if (version.empty()) return std::nullopt;
  for (char c : version) {
    if (!text::is_ascii_letter(c) && !text::is_ascii_digit(c) && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return dir / fmt::format("Quillory-{}.update", version);
}

void forget_others(const fs::path& dir, const std::optional<fs::path>& keep) {
  auto listed = files::list_dir(dir, files::Links::Own);
  if (!listed) return;
  for (const auto& entry : *listed) {
    // Folders among them stay: unlink does not delete them.
    if (!keep || entry.path != *keep) ::unlink(entry.path.c_str());
  }
}

std::expected<std::optional<Release>, CheckError> check(const Context& ctx,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const Updates& u = *ctx.updates;
  if (u.config().off) return std::unexpected(CheckError{.text = "self-update is off"});
  const auto list = endpoints(u.config().endpoints, ctx.shell.env("QUILLORY_UPDATE_URL"));
  for (const auto& e : list) {
    if (!net::is_https(e))
      return std::unexpected(CheckError{.text = "the endpoint is not https: " + e});
  }
  CheckError last{.text = "no update endpoint"};
  for (const auto& templ : list) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms)
      return std::unexpected(CheckError{.text = "no answer in time", .timed_out = true});
    auto answer = ask(u, fill(templ, config::VERSION), left);
    if (answer) return answer;
    last = std::move(answer.error());
  }
  return std::unexpected(std::move(last));
}

void fetch(const Context& ctx) {
  Updates& u = *ctx.updates;
  if (u.config().off) return;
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
    diag::say("update: unexpected version {}", json::to_string(json::Value(release.version)));
    return;
  }
  if (!kept_and_valid(u, *path, release)) {
    // Whatever is there (a corrupt file, a folder) is no bundle.
    std::error_code ec;
    fs::remove_all(*path, ec);
    auto bytes = download(u, release);
    if (!bytes) {
      diag::say("update: download {}: {}", release.version, bytes.error());
      return;
    }
    if (auto kept_now = keep(dir, *path, *bytes); !kept_now) {
      diag::say("update: keep {}: {}", release.version, kept_now.error());
      return;
    }
    forget_others(dir, *path);
  }
  u.set_ready(release.version);
  ctx.shell.events.emit(shell::events::UPDATE_READY);
}

}  // namespace updates
