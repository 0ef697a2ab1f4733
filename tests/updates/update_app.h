#pragma once
// The self-update on the headless application against the fake update
// service: a key pair made for the test, an installer and a restarter that
// only record, and the diagnostic lines as they are printed.
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "config/config.h"
#include "fakes/minisign.h"
#include "fakes/test_ca.h"
#include "fakes/updates.h"
#include "shell/harness.h"
#include "support/deadline.h"
#include "support/temp_dir.h"
#include "updates/executable.h"
#include "updates/updates.h"

// The resolver's header, which the HTTP fakes bring in, defines a macro of
// the name of the ELF field.
#ifdef p_type
#undef p_type
#endif

namespace updates_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Endpoint = fakes::FakeUpdates::Endpoint;
using Reply = fakes::FakeUpdates::Answer;

// Standard error while it lives, kept in a file the test can read at any
// time: a line printed by a background task can be waited for.
class StderrTap {
 public:
  StderrTap() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrTap() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  std::string text() const { return testing_support::read_file(path_); }
  // The lines that begin with `prefix`.
  std::vector<std::string> lines(std::string_view prefix = "") const {
    std::vector<std::string> out;
    const std::string all = text();
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.starts_with(prefix)) out.push_back(std::move(line));
      at = end + 1;
    }
    return out;
  }
  // Waits until `n` lines begin with `prefix`; false on the deadline.
  bool wait_for(std::string_view prefix, size_t n = 1,
                std::chrono::milliseconds limit = 15s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (lines(prefix).size() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  testing_support::TempDir dir_;
  fs::path path_ = dir_ / "stderr.txt";
  int saved_ = -1;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// What the injected installer and restarter saw.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> installed;
  std::vector<std::string> versions;     // the versions they were to prove
  std::optional<std::string> fail_with;  // the installer's failure
  std::atomic<int> restarts{0};

  std::vector<std::string> bundles() {
    std::lock_guard lock(mu);
    return installed;
  }
};

// What a test changes in a program's headers.
using ElfEdit = std::function<void(ElfW(Ehdr)&, ElfW(Phdr)&)>;

// A program as a bundle holds it: an ELF header of the running program's
// kind, a program header table of one loadable segment, and a marker.
inline std::string program(std::string_view marker, const ElfEdit& edit = {}) {
  ElfW(Ehdr) eh{};
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0 || ::pread(self, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh)) {
    throw std::runtime_error("cannot read the test program's header");
  }
  ::close(self);
  eh.e_phoff = sizeof eh;
  eh.e_phentsize = sizeof(ElfW(Phdr));
  eh.e_phnum = 1;
  eh.e_shoff = 0;
  eh.e_shnum = 0;
  eh.e_shstrndx = 0;
  ElfW(Phdr) ph{};
  ph.p_type = PT_LOAD;
  ph.p_flags = PF_R | PF_X;
  ph.p_filesz = ph.p_memsz = sizeof eh + sizeof ph;
  ph.p_align = 4096;
  if (edit) edit(eh, ph);
  std::string out(reinterpret_cast<const char*>(&eh), sizeof eh);
  out.append(reinterpret_cast<const char*>(&ph), sizeof ph);
  return out + "program " + std::string(marker);
}
inline std::string gzipped(std::string_view bytes) {
  auto gz = archive::gzip(bytes);
  if (!gz) throw std::runtime_error("gzip failed");
  return *gz;
}

// A release the fake can offer: its bundle and the signature of it.
struct Offered {
  std::string version;
  std::string bundle;
  std::string signature;
};

struct UpdateApp {
  enum class Mode {
    Whole,      // updates::install: the state, the commands and the task
    StateOnly,  // the state alone; the test calls fetch itself
  };

  fakes::MinisignKey key;
  fakes::FakeUpdates fake{std::string(updates::TARGET), std::string(updates::ARCH),
                          std::string(config::VERSION)};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  updates::Config config;
  Mode mode;
  std::unique_ptr<shell_test::Harness> h;

  explicit UpdateApp(Mode m = Mode::Whole) : mode(m) {
    config.endpoints = fake.endpoints();
    config.pubkey = key.public_base64();
    config.ca_file = fakes::TestCa::get().ca_file();
    config.limits = {.check = 5s, .at_start = 2s, .every = 1h};
    config.installer = [rec = recorder](std::string_view bundle,
                                        std::string_view version) -> Checked<void> {
      std::lock_guard lock(rec->mu);
      rec->installed.emplace_back(bundle);
      rec->versions.emplace_back(version);
      if (rec->fail_with) return Bad(*rec->fail_with);
      return {};
    };
    // As the program's restarter, without waiting for the end.
    config.restarter = [rec = recorder](const shell::Holds<shell::hold::Desktop>& shell) {
      ++rec->restarts;
      shell.desktop->post([desktop = shell.desktop] { desktop->restart(); });
    };
    h = std::make_unique<shell_test::Harness>(
        shell_test::quiet([this](shell::Registry& r) {
          if (mode == Mode::Whole) {
            ctx = updates::install(r, config);
            return;
          }
          // The state alone, with a client of the test's, and no commands or task.
          auto client =
              net::Client::create({.user_agent = "Quillory-Test/1", .ca_file = config.ca_file});
          ASSERT_TRUE(client);
          ctx = std::make_shared<const updates::Context>(
              updates::Context{r.handles(), std::make_shared<updates::Updates>(config, *client)});
        }),
        false);
  }

  void start() { h->start(); }

  // The program's own installer, over the program at `exe`.
  void install_over(const fs::path& exe, size_t cap = updates::PROGRAM_CAP) {
    config.installer = [exe, cap](std::string_view bundle, std::string_view version) {
      return updates::replace_executable(exe, bundle,
                                         {.version = std::string(version), .limit = 1s}, cap);
    };
  }

  std::shared_ptr<const updates::Context> ctx;
  updates::Updates& updates() { return *ctx->updates; }
  fs::path dir() const { return h->data() / "update"; }
  fs::path kept_path(const std::string& version) const {
    return dir() / ("Quillory-" + version + ".update");
  }

  Offered offer(const std::string& version,
                fakes::FakeUpdates::Form form = fakes::FakeUpdates::Form::Flat) {
    Offered o{.version = version, .bundle = gzipped(program(version))};
    o.signature = key.signature(o.bundle);
    fake.offer({.version = version, .bundle = o.bundle, .signature = o.signature, .form = form});
    return o;
  }
  void keep(const std::string& version, std::string_view bytes) {
    testing_support::write_file(kept_path(version), bytes);
  }

  // The names in the update folder, sorted.
  std::vector<std::string> entries() const { return names_in(dir()); }

  int endpoint_requests() const {
    return fake.requests(Endpoint::Download) + fake.requests(Endpoint::Service);
  }
  size_t ready_events() const { return h->hl->events_named("update-ready").size(); }
  bool shown() const {
    auto log = h->hl->window_log();
    return std::find(log.begin(), log.end(), "show main") != log.end();
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return h->hl->pump_until(done, limit);
  }

  // One fetch, called here; its diagnostic lines.
  std::vector<std::string> fetch() {
    StderrTap tap;
    updates::fetch(*ctx);
    return tap.lines();
  }

  // Waits for a fetch that has sent its first request (more than `before`
  // requests in all) to end: it holds the files lock from start to end.
  void settle(int before) {
    ASSERT_TRUE(pump_until([&] { return endpoint_requests() > before; }))
        << "no fetch reached the endpoints";
    auto& u = updates();
    auto locked = testing_support::within(20s, [&u] {
      auto held = u.files().lock();
      return true;
    });
    ASSERT_TRUE(locked) << "the fetch did not end";
    h->hl->run_pending();
  }
};

}  // namespace updates_test
