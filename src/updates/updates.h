#pragma once
// The program's self-update. In the background it asks the update endpoints
// whether a newer release is offered, downloads its bundle, checks the
// bundle's signature and keeps it as one file in the data folder's "update"
// folder, and tells the pages with update-ready. A kept bundle is installed
// at the next start, before the main window shows, or when the user asks
// for the restart; the program then replaces its own file and starts anew
// in place.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/net.h"
#include "rt/rt.h"
#include "shell/registry.h"
#include "updates/release.h"

namespace shell {
class App;
}

namespace updates {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the check mode ----

// The switch that starts the program in its check mode: it answers with
// its version before anything else of it starts (no window, no
// single-instance lock, no network) and exits. An install starts a new
// program so to see that it runs here at all before it replaces this one.
inline constexpr std::string_view SELF_CHECK = "--self-check";

// The answer: the version and a line end on standard output. Returns the
// exit status.
int answer_self_check();

// ---- configuration ----

// Times and sizes, which tests shrink.
struct Limits {
  // A check and a download in the background or before a restart.
  std::chrono::milliseconds check = 900s;
  // The check at start, across both endpoints: the main window waits for it.
  std::chrono::milliseconds at_start = 6s;
  // Between background fetches.
  std::chrono::milliseconds every = 12h;
  // The largest release description and bundle read.
  size_t description_cap = size_t{1} << 20;
  size_t download_cap = size_t{256} << 20;
};

// Puts a verified bundle's program, which must prove to be `version`, in
// the place of the running one; the detail says why it could not.
using Installer = std::function<Checked<void>(std::string_view bundle, std::string_view version)>;
// Starts the installed program in place of this one. In the program it
// never returns.
using Restarter = std::function<void(const shell::Holds<shell::hold::Desktop>& shell)>;

struct Config {
  // Address templates, asked in this order.
  std::vector<std::string> endpoints;
  // The publisher's minisign public-key file as Base64.
  std::string pubkey;
  // Trust only this CA (tests); none: the system's trust store.
  std::optional<fs::path> ca_file;
  Limits limits;
  Installer installer;
  Restarter restarter;
  // Clears away what an earlier install, killed part-way, left beside the
  // program; run when the update task starts. Empty: nothing to clear.
  std::function<void()> tidy;
  // Why self-update is off (the program cannot replace itself where it
  // is); none when it is on.
  std::optional<std::string> off;
};

// The program's own: the configured endpoints and key, the program file
// found at start replaced in place, and the restart through the desktop.
Config production();

// ---- the shared state ----

class Updates {
 public:
  Updates(Config config, std::shared_ptr<net::Client> client);

  const Config& config() const { return config_; }
  const net::Client& client() const { return *client_; }

  // Held by every step that writes the update folder or installs from it:
  // a fetch, the clean-up and install at start, the install before a
  // restart. Two of them at once would write one partial file or delete
  // each other's bundle.
  rt::FifoMutex& files() { return files_; }

  // The version of the kept, verified bundle, when one is ready.
  std::optional<std::string> ready() const;
  void set_ready(std::string version);
  void clear();

 private:
  Config config_;
  std::shared_ptr<net::Client> client_;
  rt::FifoMutex files_;
  mutable std::mutex mu_;
  std::optional<std::string> ready_;
};

// What the update steps read of the shell.
using Handles = shell::Holds<shell::hold::DataDir, shell::hold::Desktop, shell::hold::Env,
                             shell::hold::Events, shell::hold::ShowMain>;

// What the update steps work with: the shell's handles and the state.
struct Context {
  Handles shell;
  std::shared_ptr<Updates> updates;
};

// ---- check, download and keep ----

struct CheckError {
  std::string text;
  bool timed_out = false;  // no answer came before the time limit
};

// Asks the endpoints in order, within `limit` for all of them: no release,
// the release offered (only one newer than this program), or why the check
// failed.
std::expected<std::optional<Release>, CheckError> check(const Context& ctx,
                                                        std::chrono::milliseconds limit);

// Checks, downloads, verifies and keeps the offered bundle, then marks it
// ready and sends update-ready. Failures are one diagnostic line each.
void fetch(const Context& ctx);

// The folder "update" of the data folder.
fs::path folder(const Context& ctx);
// "Quillory-<version>.update" in `dir`; none for a version that is empty or
// holds anything but ASCII letters, digits, '-' and '.'.
std::optional<fs::path> kept(const fs::path& dir, std::string_view version);
// Deletes every entry of `dir` but `keep`; what cannot be deleted as a file
// stays, silently.
void forget_others(const fs::path& dir, const std::optional<fs::path>& keep);

// ---- install ----

// The update task: installs a kept bundle at start when its release is
// still offered, shows the main window, then fetches every 12 hours.
void start(const Context& ctx);

// Verifies the kept bundle of `release` and installs it, then restarts.
// True when the restart was asked for (in the program it does not return);
// false when nothing was installed.
bool install_kept(const Context& ctx, const fs::path& dir, const Release& release);

// The state with its own client, in a context for the modules that fetch
// an update too.
std::shared_ptr<const Context> prepare(shell::Registry& registry, Config config);
// Registers the commands update_ready and update_restart, and the update
// task, which shows the main window first.
void install(shell::Registry& registry, std::shared_ptr<const Context> ctx);
inline std::shared_ptr<const Context> install(shell::Registry& registry, Config config) {
  auto ctx = prepare(registry, std::move(config));
  install(registry, ctx);
  return ctx;
}

}  // namespace updates
