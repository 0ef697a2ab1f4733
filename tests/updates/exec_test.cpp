// The restart in place, for real: a program installs the next one over its
// own file and execs it; the new one runs under the same process id and
// inherits none of its predecessor's descriptors.
#include <gtest/gtest.h>

#include "programs.h"
#include "update_app.h"

namespace {

using namespace updates_test;

TEST(Exec, TheInstalledProgramRunsInPlaceOfTheOld) {
  testing_support::TempDir dir;
  const fs::path exe = dir / "quillory";
  fs::copy_file(QY_EXEC_V1, exe);
  fs::permissions(exe, fs::perms(0755));
  const std::string v2 = testing_support::read_file(QY_EXEC_V2);
  testing_support::write_file(dir / "v2.gz", gzipped(v2));

  const Ran r =
      run({exe.string(), (dir / "v2.gz").string()}, {"QY_EXEC_LOCK=" + (dir / "lock").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  int pid1 = 0, pid2 = 0, inherited = -1;
  char state[16] = {};
  ASSERT_EQ(std::sscanf(r.out.c_str(), "v1 %d\nv2 %d %15s %d", &pid1, &pid2, state, &inherited), 4)
      << r.out;
  EXPECT_EQ(pid1, pid2);
  EXPECT_STREQ(state, "locked");
  EXPECT_EQ(inherited, 0);
  EXPECT_EQ(testing_support::read_file(exe), v2);
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("lock", "quillory", "v2.gz"));
}

}  // namespace
