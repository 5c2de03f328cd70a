// Conflict-copy names: one engine's name each, and the names beside a data file that are not.
#include "store/conflicts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

// Names alone decide here: no file is created, so each row checks only how the text around the
// stem is read.
TEST(ConflictNameTest, EachEnginesCopyIsKnownAndNothingElseIs) {
  struct Case {
    std::string_view name;
    // nullopt marks a name that must not be taken for a conflict copy.
    std::optional<std::string_view> engine;
  };
  // Three engines put their mark in parentheses, so the content decides: digits alone are Google
  // Drive, a leading "conflicted copy" is Nextcloud, and a name before those words is Dropbox. A
  // backup's name has the same hyphen after the stem as OneDrive's, yet must give none.
  const Case cases[] = {
      {"snippets (Taro's conflicted copy 2027-01-03).json", "Dropbox"},
      {"snippets (Taro の競合コピー 2027-01-03).json", "Dropbox"},
      {"snippets-OFFICE-PC.json", "OneDrive"},
      {"snippets-DESKTOP-7K2M9QX.json", "OneDrive"},
      {"snippets (1).json", "Google Drive"},
      {"snippets (12).json", "Google Drive"},
      {"snippets (conflicted copy 2027-01-03 101530).json", "Nextcloud"},
      {"snippets.sync-conflict-20270103-101530-ABCDEF7.json", "Syncthing"},
      // What lives beside the data file, and near misses.
      {"snippets.json", std::nullopt},
      {"snippets (1).json.tmp", std::nullopt},
      {"snippets-a1B2c3.tmp", std::nullopt},
      {"snippets-20270103-101530-123.json", std::nullopt},  // a backup's name
      {"snippets.json.lock", std::nullopt},
      {"snippets.json.broken-20270103-101530", std::nullopt},
      {"snippets.json.broken-20270103-101530-2", std::nullopt},
      {"snippets (1).txt", std::nullopt},
      {"snippets ().json", std::nullopt},
      {"snippets (copy).json", std::nullopt},
      {"snippets-.json", std::nullopt},
      {"snippets-PC-.json", std::nullopt},
      {"snippets-A_VERY_LONG_COMPUTER_NAME.json", std::nullopt},
      {"snippets.sync-conflict-20270103-101530-abc.json", std::nullopt},
      {"other (1).json", std::nullopt},
      {"xsnippets (1).json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals catches both a wrong engine and a match where none is due.
    EXPECT_EQ(conflictEngineOf("snippets.json", c.name), c.engine);
  }
  // The rules follow the data file's own name.
  EXPECT_EQ(conflictEngineOf("phrases.json", "phrases (2).json"), "Google Drive");
  // The same " (2)" suffix matched just above; only the stem differs, so the suffix alone is not
  // enough.
  EXPECT_EQ(conflictEngineOf("phrases.json", "snippets (2).json"), std::nullopt);
}

TEST(ConflictNameTest, OnlyFilesBesideTheDataFileAreFound) {
  testing::TempDir dir;
  testing::writeFile(dir.file("snippets.json"), "[]");
  testing::writeFile(dir.file("snippets (1).json"), "[]");
  testing::writeFile(dir.file("snippets-HOME.json"), "[]");
  testing::writeFile(dir.file("snippets (1).json.tmp"), "[]");
  // A folder whose name fits Google Drive's pattern: matching the name is not enough, the entry
  // must also be a file.
  std::filesystem::create_directory(dir.file("snippets (2).json"));
  auto found = findConflictCopies(systemFileSystem(), dir.file("snippets.json"));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Stops here on a wrong count, since the lines below index both elements.
  ASSERT_EQ(found->size(), 2u);
  // A space sorts before a hyphen, so " (1)" comes ahead of "-HOME" whatever order the folder is
  // listed in.
  EXPECT_EQ((*found)[0].name, "snippets (1).json");
  EXPECT_EQ((*found)[0].path, dir.file("snippets (1).json"));
  EXPECT_EQ((*found)[1].engine, "OneDrive");
}

}  // namespace
}  // namespace orvask
