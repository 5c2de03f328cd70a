// The web view's earlier storage carried over to its fixed folder: once, whole, and never over a
// folder that is there already.
#include "shell/win32/user_data_folder_win32.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvask {
namespace {

// Gives each test a directory of its own, named from the process id and the tick count, and
// deletes it afterwards. Old and new folders both lie in it, so they share a volume and the
// carry-over goes by rename, not by copy.
class CarryOver : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its path with a backslash, so the name is appended directly.
    root_ = std::wstring(temp) + L"orvask-carry-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override {
    // SHFileOperationW reads a list of paths ended by an empty one, so a second null must follow
    // the path's own.
    std::wstring list = root_ + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
  }
  // A storage folder as the control leaves it: a nested file with the page's preferences.
  std::wstring storage(const std::wstring& name, const std::string& text) {
    const std::wstring folder = root_ + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\EBWebView").c_str(), nullptr);
    // The temporary stream closes at the end of this statement, so no open handle hinders a later
    // move of the folder.
    std::ofstream(std::filesystem::path(folder + L"\\EBWebView\\prefs"), std::ios::binary) << text;
    return folder;
  }
  // A missing file reads as "", so a match with a non-empty text also proves that the file is
  // there.
  static std::string prefsOf(const std::wstring& folder) {
    std::ifstream in(std::filesystem::path(folder + L"\\EBWebView\\prefs"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::wstring root_;
};

TEST_F(CarryOver, MovesTheFirstOldFolderThatExistsOnce) {
  const std::wstring renamed = root_ + L"\\orvask (1).exe";  // never made
  const std::wstring shipped = storage(L"orvask.exe", "closeToTray=1");
  const std::wstring target = root_ + L"\\WebView2";
  const std::vector<std::wstring> old{renamed, shipped};

  // The first candidate does not exist and is passed over; the second is moved.
  auto first = carryOverWebViewData(old, target);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(*first);
  EXPECT_EQ(prefsOf(target), "closeToTray=1");
  EXPECT_FALSE(exists(shipped));

  // Another old folder appearing later (an older copy run again) is not carried over it.
  storage(L"orvask.exe", "older");
  // The target exists by now, so the call returns false before it looks at the candidates.
  auto second = carryOverWebViewData(old, target);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(*second);
  EXPECT_EQ(prefsOf(target), "closeToTray=1");
  EXPECT_EQ(prefsOf(shipped), "older");
}

TEST_F(CarryOver, NothingToCarryMakesNothing) {
  const std::wstring target = root_ + L"\\WebView2";
  const std::vector<std::wstring> old{root_ + L"\\orvask.exe"};
  auto carried = carryOverWebViewData(old, target);
  // `carried` tells whether the call succeeded, `*carried` whether it moved anything; finding no
  // old folder is a success with false.
  ASSERT_TRUE(carried) << carried.error().message();
  EXPECT_FALSE(*carried);
  EXPECT_FALSE(exists(target));
}

TEST_F(CarryOver, AFileInTheWayIsNotAFolderToCarry) {
  const std::wstring file = root_ + L"\\orvask.exe";
  std::ofstream(std::filesystem::path(file)) << "not a folder";
  const std::vector<std::wstring> old{file};
  auto carried = carryOverWebViewData(old, root_ + L"\\WebView2");
  ASSERT_TRUE(carried);
  EXPECT_FALSE(*carried);
  EXPECT_TRUE(exists(file));
}

}  // namespace
}  // namespace orvask
