// The save dialog's default extension and the mapping of app:// request paths.
#include "shell/common/file_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvask {
namespace {

TEST(FileNames, FilterExtension) {
  EXPECT_EQ(filterExtension("*.json"), ".json");
  EXPECT_EQ(filterExtension("*.tar.gz"), "");  // not a plain extension: nothing is added
  EXPECT_EQ(filterExtension("*"), "");
  EXPECT_EQ(filterExtension("*.*"), "");
  EXPECT_EQ(filterExtension("*.js?"), "");
  EXPECT_EQ(filterExtension("data.json"), "");
}

TEST(FileNames, SaveDialogAddsTheFirstFiltersExtensionToABareName) {
  const std::vector<FileFilter> json{{"JSON ファイル (*.json)", "*.json"}, {"All", "*"}};
  struct Case {
    std::string_view chosen, want;
  };
  const Case cases[] = {
      {"/home/u/backup", "/home/u/backup.json"},
      {"/home/u/backup.json", "/home/u/backup.json"},
      {"/home/u/backup.txt", "/home/u/backup.txt"},   // the user's own extension stays
      {"/home/u/backup.", "/home/u/backup.json"},     // a trailing dot is no extension
      {"/home/u/.backup", "/home/u/.backup.json"},    // nor is a leading one
      {"/home/u.d/backup", "/home/u.d/backup.json"},  // a dot in a folder does not count
      {"/home/u/バックアップ", "/home/u/バックアップ.json"},
      {"", ""},  // cancelled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(withDefaultExtension(std::string(c.chosen), json), c.want);
  }
  EXPECT_EQ(withDefaultExtension("/home/u/backup", {}), "/home/u/backup");
  const std::vector<FileFilter> any{{"All", "*"}};
  EXPECT_EQ(withDefaultExtension("/home/u/backup", any), "/home/u/backup");
}

TEST(FileNames, RequestPathToPagePath) {
  EXPECT_EQ(pagePathOf(""), "index.html");
  EXPECT_EQ(pagePathOf("/"), "index.html");
  EXPECT_EQ(pagePathOf("/index.html"), "index.html");
  EXPECT_EQ(pagePathOf("/assets/app.js"), "assets/app.js");
  // Kept as they are, so they match no embedded path.
  EXPECT_EQ(pagePathOf("//assets/app.js"), "/assets/app.js");
  EXPECT_EQ(pagePathOf("/assets/../index.html"), "assets/../index.html");
}

TEST(FileNames, OnlyTheDocumentMayBeNavigatedTo) {
  for (std::string_view path : {"", "/", "/index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(mayNavigateTo(path));
  }
  // The page's own assets as much as missing files, and anything spelt another way.
  for (std::string_view path :
       {"/nowhere.html", "/assets/app.js", "/assets/app.css", "//", "//index.html", "/index.html/",
        "/INDEX.HTML", "/%69ndex.html", "/assets/../index.html", "index.htm"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(mayNavigateTo(path));
  }
}

}  // namespace
}  // namespace orvask
