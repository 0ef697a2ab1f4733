// Mapped reading of a large file: what it refuses, and a file that the
// game cuts short while it is being read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/files.h"
#include "support/temp_dir.h"

namespace files_test {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(ReadMapped, HandsOverTheWholeContent) {
  TempDir dir;
  // Empty, small (read into a buffer), large (mapped), and a small one
  // after the large one (the buffer reused).
  const std::string small = "TalvonDB = {\n\t[\"version\"] = 3,\n}\n";
  std::string large;
  while (large.size() < (256u << 10)) large += small;
  const std::pair<std::string, std::string> files[] = {
      {"empty.lua", ""}, {"small.lua", small}, {"large.lua", large}, {"small2.lua", "x = 1"}};
  for (const auto& [name, text] : files) write_file(dir / name, text);
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    std::string seen = "unset";
    const auto read = files::read_mapped(dir / name, [&](std::string_view b) { seen = b; });
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, files::Read::Whole);
    EXPECT_EQ(seen, text);
  }
}

TEST(ReadMapped, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.lua").c_str(), 0600), 0);
  write_file(dir / "big.lua", std::string(100, 'x'));
  bool called = false;
  auto use = [&](std::string_view) { called = true; };
  EXPECT_EQ(files::read_mapped(dir.path(), use).error(),
            std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(files::read_mapped(dir / "pipe.lua", use).error(), files::not_regular_file());
  EXPECT_EQ(files::read_mapped(dir / "missing.lua", use).error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(files::read_mapped(dir / "big.lua", use, 99).error(),
            std::make_error_code(std::errc::file_too_large));
  EXPECT_FALSE(called);
}

// A mapped page past the new end of a shrunken file would stop the process
// with a bus error; the read goes on over zeros and reports the tear.
TEST(ReadMapped, AFileCutShortWhileReadIsTornNotFatal) {
  TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Large enough to be mapped rather than read into a buffer.
  write_file(dir / "Talvon.lua", std::string(32 * page, 'a'));
  size_t zeros = 0;
  char first = 0;
  const auto read = files::read_mapped(dir / "Talvon.lua", [&](std::string_view bytes) {
    ASSERT_EQ(::truncate((dir / "Talvon.lua").c_str(), static_cast<off_t>(page)), 0);
    first = bytes[0];
    for (char c : bytes) zeros += c == '\0';
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, files::Read::Torn);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(zeros, 31 * page);
}

}  // namespace
}  // namespace files_test
