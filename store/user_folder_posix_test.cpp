// The data file's place on POSIX systems: the XDG configuration folder, else ~/.config.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "store/records.hpp"

namespace orvask {
namespace {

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
    auto got = DefaultDataPath([&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(),
                  ::testing::StartsWith("設定ディレクトリの取得に失敗しました: "));
      ASSERT_NE(got.error().cause(), nullptr);
      EXPECT_THAT(got.error().cause()->message(), ::testing::HasSubstr("$HOME"));
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace orvask
