#include <gtest/gtest.h>

#include "addons/addons.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(AddonFolderInfo, VersionLines) {
  struct Case {
    std::string_view name;
    std::string toc;
    std::optional<std::string> version;
  } cases[] = {
      {"plain", "## Title: Talvon\n## Version: 1.4.2\n", "1.4.2"},
      {"bom and crlf", "\xEF\xBB\xBF## Version: 1.4.2\r\n", "1.4.2"},
      {"only the first version line counts", "## Version:\n## Version: 2\n", std::nullopt},
      {"no space", "##Version: 1\n", std::nullopt},
      {"lower-case v", "## version: 1\n", std::nullopt},
      {"indented, padded value", "  ## Version:   3.0 beta  \n", "3.0 beta"},
      {"not UTF-8", "## Version: 1\xFF\n", std::nullopt},
      {"no version line", "## Title: x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir client;
    write_file(addons::addons_dir(client.path()) / "Talvon" / "Talvon.toc", c.toc);
    const auto info = addons::info(client.path(), "Talvon");
    EXPECT_TRUE(info.installed);
    EXPECT_EQ(info.version, c.version);
  }
}

TEST(AddonFolderInfo, WhichFileIsTheTableOfContents) {
  TempDir client;
  const fs::path dir = addons::addons_dir(client.path()) / "Talvon";
  fs::create_directories(dir / "Talvon.toc");         // a folder is not a toc file
  write_file(dir / "talvon.toc", "## Version: 9\n");  // case-sensitive prefix
  EXPECT_FALSE(addons::info(client.path(), "Talvon").installed);

  write_file(dir / "Talvon_Vanilla.toc", "## Version: 2\n");
  write_file(dir / "Talvon_Cata.toc", "## Version: 3\n");
  // The first matching name in byte order, whatever the listing order.
  EXPECT_EQ(addons::info(client.path(), "Talvon"),
            (addons::AddonInfo{.installed = true, .version = "3"}));

  // Links are followed: a link to a file is a table-of-contents file.
  write_file(client / "elsewhere.toc", "## Version: 4\n");
  fs::create_symlink(client / "elsewhere.toc", dir / "Talvon_A.toc");
  EXPECT_EQ(addons::info(client.path(), "Talvon").version, "4");

  EXPECT_FALSE(addons::info(client / "nowhere", "Talvon").installed);
}

TEST(AddonFolderInfo, AHugeTocIsReadOnlyToItsVersionLine) {
  TempDir client;
  const fs::path toc = addons::addons_dir(client.path()) / "Talvon" / "Talvon.toc";
  // 600 MiB that cost no disk: the version line, then a hole.
  write_file(toc, "## Title: Talvon\n## Version: 1.4.2\n");
  fs::resize_file(toc, uint64_t{600} << 20);
  EXPECT_EQ(addons::info(client.path(), "Talvon"),
            (addons::AddonInfo{.installed = true, .version = "1.4.2"}));

  // A version line far below the top is not looked for.
  write_file(toc, std::string(1 << 20, '#') + "\n## Version: 2\n");
  EXPECT_EQ(addons::info(client.path(), "Talvon"), (addons::AddonInfo{.installed = true}));
}
