// The folder watch on a real folder: what is written there reaches the callback, from the moment
// the watch exists.
#include "shell/win32/folder_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/win32_text.hpp"

namespace orvask {
namespace {

// The names the watch handed over, from its thread.
class Seen {
 public:
  std::function<void(std::string)> callback() {
    return [this](std::string name) {
      std::lock_guard lock(mu_);
      names_.insert(std::move(name));
      cv_.notify_all();
    };
  }
  // Whether `name` came; waits for it, a generous while, as a slow machine may need.
  bool waitFor(const std::string& name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return names_.count(name) > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> names_;
};

void writeFile(const std::filesystem::path& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << win32::narrow(path.wstring());
  DWORD wrote = 0;
  WriteFile(f, "[]", 2, &wrote, nullptr);
  CloseHandle(f);
}

struct Folder {
  Folder() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path = std::filesystem::path(temp) /
           (L"同期 フォルダー " + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// A conflict copy can land just after the data file moved and its folder's watch was made: the
// watch must already be listening when it is made, not some time later on its thread.
TEST(FolderWatch, AnEntryWrittenTheMomentTheWatchIsMadeIsSeen) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Folder folder;
    Seen seen;
    FolderWatch watch(win32::narrow((folder.path / L"snippets.json").wstring()), seen.callback());
    writeFile(folder.path / L"snippets (1).json");
    EXPECT_TRUE(seen.waitFor("snippets (1).json"));
  }
}

// A data file at a drive's root (a stick, a mapped network drive) is in the root folder, not in
// the drive's current folder, which is where "E:" alone leads.
TEST(FolderWatch, AFileAtADrivesRootHasTheRootFollowed) {
  Folder cwd;  // on the temporary files' drive, a folder below its root
  const std::wstring drive = cwd.path.root_name().wstring();
  ASSERT_FALSE(drive.empty());
  wchar_t was[MAX_PATH + 1];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, was), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(cwd.path.c_str()));
  const std::wstring stem = L"orvask-watch-" + std::to_wstring(GetCurrentProcessId());
  const std::filesystem::path copy = drive + L"\\" + stem + L" (1).json";
  {
    // A root where this user may not write (the system drive on a real Windows) cannot show it.
    HANDLE probe = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      SetCurrentDirectoryW(was);
      GTEST_SKIP() << "cannot write at the root of " << win32::narrow(drive);
    }
    CloseHandle(probe);
  }
  {
    Seen seen;
    FolderWatch watch(win32::narrow(drive + L"\\" + stem + L".json"), seen.callback());
    writeFile(copy);
    EXPECT_TRUE(seen.waitFor(win32::narrow(copy.filename().wstring())));
  }
  SetCurrentDirectoryW(was);
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
}

}  // namespace
}  // namespace orvask
