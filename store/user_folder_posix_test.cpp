// The data file's place on POSIX systems: the XDG configuration folder, else ~/.config.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "store/records.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

// The environment is passed in as a lookup over each case's map, so the results don't depend on
// the variables of the machine running the test.
TEST(DefaultDataPath, LinuxConfigFolder) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;  // empty: fails
  };
  const Case cases[] = {
      {"xdg absolute",
       {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}},
       "/x/cfg/orvask/snippets.json"},
      {"xdg with slash", {{"XDG_CONFIG_HOME", "/x/cfg/"}}, "/x/cfg/orvask/snippets.json"},
      {"xdg relative falls back",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "/home/u/.config/orvask/snippets.json"},
      {"home only", {{"HOME", "/home/u"}}, "/home/u/.config/orvask/snippets.json"},
      {"nothing", {}, ""},
      {"relative xdg and no home", {{"XDG_CONFIG_HOME", "cfg"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing name gives an empty string, just as systemEnv does for an unset variable.
    auto got = DefaultDataPath([&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    if (c.want.empty()) {
      // This has to be an ASSERT: reading error() from a result that holds a value is undefined.
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(),
                  ::testing::StartsWith("設定ディレクトリの取得に失敗しました: "));
      // The outer message is the general one; the cause carries configDataPath's own text, which
      // names $HOME. The null check must stop the test before the next line dereferences it.
      ASSERT_NE(got.error().cause(), nullptr);
      EXPECT_THAT(got.error().cause()->message(), ::testing::HasSubstr("$HOME"));
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The steps share one environment map and one location file, and each starts from what the step
// before left behind, so their order matters.
TEST(DataFilePath, TheVariableThenTheLocationFileThenTheDefaultPlace) {
  testing::TempDir dir;
  // Pointing the configuration folder at the temporary one keeps the location file away from the
  // user's real settings.
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", dir.path()}};
  // Captures env by reference, so later changes to the map are seen by the next call.
  auto lookup = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  FileSystem& fs = systemFileSystem();
  const std::string location = dir.path() + "/orvask/location";
  struct Case {
    std::string name;
    std::string locationText;  // "<none>": no location file
    std::string want;          // "" : fails
  };
  const Case cases[] = {
      {"no location file", "<none>", dir.path() + "/orvask/snippets.json"},
      {"blank location file", " \n", dir.path() + "/orvask/snippets.json"},
      {"a place chosen", "/mnt/sync/orvask/snippets.json\n",
       "/mnt/sync/orvask/snippets.json"},
      {"a place with spaces, CRLF", "/mnt/My Drive/snippets.json\r\n",
       "/mnt/My Drive/snippets.json"},
      {"a relative place", "sync/snippets.json\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case. Removing a path that doesn't exist is no error, which
    // the first case relies on: even the orvask folder is not there yet.
    std::filesystem::remove(location);
    if (c.locationText != "<none>") {
      std::filesystem::create_directories(dir.path() + "/orvask");
      testing::writeFile(location, c.locationText);
    }
    auto got = DataFilePath(fs, lookup);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      // The expected text holds the path of the one failing case, without its line break; another
      // failing case would need its own message.
      EXPECT_EQ(got.error().message(), "保存先の設定が正しくありません: sync/snippets.json");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // The variable wins over the file, whatever the file holds.
  env["ORVASK_DATA_FILE"] = "/portable/snippets.json";
  // The file still holds the relative place from the last case, which fails by itself, so success
  // here shows that the variable is enough.
  EXPECT_EQ(DataFilePath(fs, lookup).value(), "/portable/snippets.json");
  // Without this the variable would go on hiding the location file in the checks below.
  env.erase("ORVASK_DATA_FILE");

  // Written the durable way and read back; an empty place goes back to the default.
  ASSERT_TRUE(WriteLocation(fs, "/media/usb/snippets.json", lookup).has_value());
  EXPECT_EQ(testing::readFile(location), "/media/usb/snippets.json\n");
  EXPECT_EQ(DataFilePath(fs, lookup).value(), "/media/usb/snippets.json");
  ASSERT_TRUE(WriteLocation(fs, "", lookup).has_value());
  EXPECT_EQ(DataFilePath(fs, lookup).value(), dir.path() + "/orvask/snippets.json");
  // The hyphen keeps the location file itself from matching, so only leftovers with a longer name
  // would be listed.
  EXPECT_EQ(testing::filesWithPrefix(dir.path() + "/orvask", "location-"),
            std::vector<std::string>{});

  // A location file that cannot be read is no first start.
  std::filesystem::remove(location);
  // A folder under the file's name makes reading fail although the path exists. Unlike the missing
  // file in the first case, this must give an error and not the default place.
  std::filesystem::create_directory(location);
  auto unreadable = DataFilePath(fs, lookup);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error().message(), ::testing::StartsWith("保存先の設定を読み込めません: "));
}

}  // namespace
}  // namespace orvask
