// Unpacking an addon zip from memory against its anchor in the same run:
// plain writes of the same files (folders made, each file opened, written
// and closed). The archive holds 2,000 stored files, 50 MiB in all, in 20
// folders; the unpack includes the check pass and libzip's CRC checks.
// Both leave the flushing to the system.
//
// Then what making the unpacked tree durable before the swap costs, on an
// addon of 600 files (6 MiB in 20 folders): the same unpack with and
// without waiting for the tree to reach the disk.
//
// Last, that durable unpack right after another program wrote 1 GiB to the
// same file system and left it to the system to flush: the install's own
// flush (each of its files and folders) beside a flush of the whole file
// system (syncfs), which waits for the other program's gigabyte too.
//
// Usage: addons_unpack [MiB in all, default 50] [files, default 2000]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../common/folder.h"
#include "../common/timing.h"
#include "addons/catalogue.h"
#include "addons/zip.h"
#include "support/raw_zip.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

struct File {
  std::string name;  // relative, "WowQuillory/dNN/fNNNN.lua"
  std::string content;
};

std::vector<File> make_files(size_t total, size_t count) {
  std::mt19937_64 random(17);
  std::vector<File> files;
  files.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t size = total / count + (i < total % count ? 1 : 0);
    std::string content(size, '\0');
    for (size_t at = 0; at < size; at += 8) {
      const uint64_t r = random();
      std::memcpy(content.data() + at, &r, std::min<size_t>(8, size - at));
    }
    files.push_back({fmt::format("WowQuillory/d{:02}/f{:04}.lua", i % 20, i), std::move(content)});
  }
  files.push_back({"WowQuillory/WowQuillory.toc", "## Version: 1.0\n"});
  return files;
}

double unpack_once(const std::string& zip_bytes, const fs::path& into, bool durable) {
  fs::create_directories(into);
  const auto start = Clock::now();
  auto zip = addons::Zip::open(zip_bytes);
  if (!zip) std::abort();
  const addons::Limits limits{.durable = durable};
  const auto plan = addons::check_archive(*zip, addons::KNOWN_ADDONS[0], limits);
  if (!plan) std::abort();
  if (!addons::unpack(*zip, *plan, into, limits)) std::abort();
  return seconds_since(start);
}

std::string zip_of(const std::vector<File>& files) {
  std::vector<testing_support::RawEntry> entries;
  for (const File& f : files) entries.push_back({.name = f.name, .content = f.content});
  return testing_support::raw_zip(entries);
}

double plain_once(const std::vector<File>& files, const fs::path& into) {
  fs::create_directories(into);
  const auto start = Clock::now();
  for (const File& f : files) {
    const fs::path target = into / f.name;
    fs::create_directories(target.parent_path());
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < f.content.size()) {
      const ssize_t n = ::write(fd, f.content.data() + done, f.content.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  return seconds_since(start);
}

// The best of five runs of two ways to write into a folder, alternated and
// each into a fresh folder so that both meet the same disk state.
template <class A, class B>
std::pair<double, double> best_of_five(const fs::path& work, A&& a, B&& b) {
  double a_best = 1e300, b_best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const fs::path to_a = work / fmt::format("a{}", run);
    const fs::path to_b = work / fmt::format("b{}", run);
    a_best = std::min(a_best, a(to_a));
    b_best = std::min(b_best, b(to_b));
    std::error_code ec;
    fs::remove_all(to_a, ec);
    fs::remove_all(to_b, ec);
  }
  return {a_best, b_best};
}

// Writes `mib` MiB to `path` and leaves them for the system to flush.
void write_elsewhere(const fs::path& path, size_t mib) {
  const std::string block(size_t{1} << 20, 'q');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (size_t i = 0; i < mib; ++i) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  }
  ::close(fd);
}

// Both flushes right after 1 GiB written elsewhere, alternated, the best of
// three each; the disk is settled before each run.
std::pair<double, double> after_a_gigabyte(const fs::path& work, const std::string& zip_bytes) {
  const auto settle = [&] {
    const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
  };
  double own_best = 1e300, whole_best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const fs::path own = work / fmt::format("own{}", run);
    const fs::path whole = work / fmt::format("whole{}", run);
    settle();
    write_elsewhere(work / "elsewhere", 1024);
    own_best = std::min(own_best, unpack_once(zip_bytes, own, true));
    settle();
    write_elsewhere(work / "elsewhere", 1024);
    const auto start = Clock::now();
    unpack_once(zip_bytes, whole, false);
    const int fd = ::open(whole.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) std::abort();
    ::close(fd);
    whole_best = std::min(whole_best, seconds_since(start));
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::remove_all(whole, ec);
    fs::remove(work / "elsewhere", ec);
  }
  settle();
  return {own_best, whole_best};
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 50.0;
  const long count = argc > 2 ? std::atol(argv[2]) : 2000;
  if (!(mib > 0) || count <= 0) {
    std::fprintf(stderr, "usage: addons_unpack [MiB] [files]\n");
    return 2;
  }
  const auto files = make_files(static_cast<size_t>(mib * 1024 * 1024), static_cast<size_t>(count));
  const std::string zip_bytes = zip_of(files);

  bench::Folder work;
  const auto [unpack_best, plain_best] = best_of_five(
      work.path, [&](const fs::path& to) { return unpack_once(zip_bytes, to, false); },
      [&](const fs::path& to) { return plain_once(files, to); });
  std::printf("archive: %zu files, %.1f MiB stored\n", files.size(),
              static_cast<double>(zip_bytes.size()) / (1024 * 1024));
  std::printf("unpack from memory: %8.1f ms\n", unpack_best * 1e3);
  std::printf("plain writes:       %8.1f ms\n", plain_best * 1e3);
  std::printf("ratio:              %8.2fx (aim: at most 2x)\n", unpack_best / plain_best);

  const auto addon = make_files(size_t{6} << 20, 600);
  const std::string addon_zip = zip_of(addon);
  const auto [loose_best, durable_best] = best_of_five(
      work.path, [&](const fs::path& to) { return unpack_once(addon_zip, to, false); },
      [&](const fs::path& to) { return unpack_once(addon_zip, to, true); });
  std::printf("\naddon: %zu files, %.1f MiB\n", addon.size(),
              static_cast<double>(addon_zip.size()) / (1024 * 1024));
  std::printf("unpack, flushing left to the system: %8.1f ms\n", loose_best * 1e3);
  std::printf("unpack, on disk before the swap:     %8.1f ms\n", durable_best * 1e3);
  std::printf("cost of the durable swap:            %8.1f ms\n", (durable_best - loose_best) * 1e3);

  const auto [own_best, whole_best] = after_a_gigabyte(work.path, addon_zip);
  std::printf("\nthe same addon right after 1 GiB written elsewhere on the file system:\n");
  std::printf("unpack, its own files and folders flushed: %8.1f ms\n", own_best * 1e3);
  std::printf("unpack, the whole file system flushed:     %8.1f ms\n", whole_best * 1e3);
  std::printf("ratio:                                     %8.2fx\n", whole_best / own_best);
  return 0;
}
