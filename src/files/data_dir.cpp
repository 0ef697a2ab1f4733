#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "config/config.h"
#include "files/files.h"

namespace files {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<fs::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Where our files go when there is no usable home folder. /tmp is shared by
// every user, so the folder must be ours alone: created 0700, and refused
// when someone else owns it or may write into it.
fs::path fallback_dir(const EnvLookup& env) {
  fs::path dir;
  if (auto tmp = absolute_var(env, "TMPDIR")) {
    dir = *tmp / "talvon";
  } else if (auto run = absolute_var(env, "XDG_RUNTIME_DIR")) {
    dir = *run / "talvon";
  } else {
    dir = fs::path("/tmp") / ("talvon-" + std::to_string(::getuid()));
  }
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  const bool ours = ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (ours) return dir;
  // Nothing can ever be created below /dev/null, so every write into a
  // refused folder fails with an ordinary "Not a directory" error instead of
  // landing where another user can read or replace it.
  return fs::path("/dev/null") / dir.relative_path();
}

}  // namespace

std::optional<fs::path> home_data_dir(const EnvLookup& env) {
  const fs::path id(config::IDENTIFIER);
  if (auto data_home = absolute_var(env, "XDG_DATA_HOME")) return *data_home / id;
  if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share" / id;
  return std::nullopt;
}

fs::path data_dir(const EnvLookup& env) {
  if (auto dir = home_data_dir(env)) return *dir;
  return fallback_dir(env);
}

}  // namespace files
