// The Win32 file system under the store: names outside the code page, the read-only data file,
// files held open by others, locks, and Win32 errors read as the store's error kinds.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "store/platform.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"
#include "base/win32_text.hpp"

namespace orvask {
namespace {

using orvask::testing::FaultyFileSystem;
using orvask::testing::filesWithPrefix;
using orvask::testing::FsOp;
using orvask::testing::readFile;
using orvask::testing::TempDir;
using orvask::testing::writeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const SnippetInput kInput{.Title = "題名", .Body = "本文", .Favorite = false};

DWORD attributesOf(const std::string& path) {
  return ::GetFileAttributesW(win32::widen(path).c_str());
}

TEST(Win32Store, SavesIntoAFolderNamedInJapanese) {
  TempDir dir;
  const std::string folder = dir.path() + "\\日本\\設定";
  const std::string path = folder + "\\snippets.json";
  {
    auto store = Store::NewStore(path);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE((*store)->Create(kInput).has_value());
  }
  // Read back through the wide API only: a narrow name would be taken in the code page.
  EXPECT_NE(attributesOf(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_THAT(readFile(path), HasSubstr("\"title\": \"題名\""));
  EXPECT_THAT(filesWithPrefix(folder, "snippets-"), ::testing::IsEmpty());
  auto again = Store::NewStore(path);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)->List().size(), 6u);  // the five samples and the new one
}

// Windows refuses to rename over a read-only file, and wine does not copy that: the refusal, as
// the file system reports it (EPERM, apart from a file held for a moment), is made here through
// the seam whenever the data file is read-only; the removal is the real one.
TEST(Win32Store, ReadOnlyDataFileIsReplacedThroughTheFallback) {
  TempDir dir;
  const std::string path = dir.path() + "\\snippets.json";
  FaultyFileSystem fs;
  fs.onCall(FsOp::Rename, [&](const std::string&) {
    const DWORD attrs = attributesOf(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
      fs.failOn(FsOp::Rename, 1, EPERM);
    }
  });
  // Today is backed up already, so the change below renames only its own file.
  testing::markBackedUpToday(path, std::chrono::system_clock::now());
  auto store = Store::NewStore(path, Platform{.fs = &fs});
  ASSERT_TRUE(store.has_value()) << store.error().message();
  ASSERT_TRUE(::SetFileAttributesW(win32::widen(path).c_str(), FILE_ATTRIBUTE_READONLY));

  auto created = (*store)->Create(kInput);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(fs.calls(FsOp::Rename), 1 + 2);  // the seeding save, then both tries of this one
  EXPECT_THAT(readFile(path), HasSubstr("\"title\": \"題名\""));
  EXPECT_THAT(filesWithPrefix(dir.path(), "snippets-"), ::testing::IsEmpty());
}

TEST(Win32FileSystem, RemovesAReadOnlyFile) {
  TempDir dir;
  const std::string path = dir.file("kept.json");
  writeFile(path, "{}");
  ASSERT_TRUE(::SetFileAttributesW(win32::widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
  auto removed = systemFileSystem().remove(path);
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(attributesOf(path), INVALID_FILE_ATTRIBUTES);
}

// Another program holding the data file open without sharing its deletion: neither rename nor
// removal gets through, the save fails with the first rename's error, and nothing is lost.
TEST(Win32Store, DataFileHeldOpenByAnotherProgram) {
  TempDir dir;
  const std::string path = dir.path() + "\\snippets.json";
  auto store = Store::NewStore(path);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const std::string before = readFile(path);
  HANDLE held = ::CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  auto created = (*store)->Create(kInput);
  ::CloseHandle(held);
  ASSERT_FALSE(created.has_value());
  EXPECT_THAT(created.error().message(), StartsWith("データファイルの保存に失敗しました: rename "));
  EXPECT_EQ(readFile(path), before);
  EXPECT_THAT(filesWithPrefix(dir.path(), "snippets-"), ::testing::IsEmpty());
}

TEST(Win32FileSystem, ErrorKindsAndRefusals) {
  TempDir dir;
  FileSystem& fs = systemFileSystem();
  for (const std::string missing : {dir.file("none.json"), dir.file("no\\such\\folder.json")}) {
    SCOPED_TRACE(missing);
    auto got = fs.readFile(missing);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().isNotFound()) << got.error().message();
    EXPECT_THAT(got.error().message(), StartsWith("open " + missing + ": "));
  }
  auto folder = fs.readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(folder.error().isNotFound());
  EXPECT_EQ(folder.error().sysErrno(), EISDIR);
  // A device is never read: NUL would give an endless nothing on some systems, CON waits.
  auto device = fs.readFile("NUL");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().message(), "read NUL: not a regular file (device)");
}

TEST(Win32FileSystem, LockedTempsSurviveTheCleanUpOfOthers) {
  TempDir dir;
  FileSystem& fs = systemFileSystem();
  std::string name;
  {
    auto tmp = LockedTemp::create(fs, dir.path(), "snippets-", ".tmp");
    ASSERT_TRUE(tmp.has_value()) << tmp.error().message();
    name = tmp->path();
    const std::string base = baseNameOf(name);
    EXPECT_TRUE(base.size() == 19 && base.starts_with("snippets-") && base.ends_with(".tmp"))
        << base;
    ASSERT_TRUE(fs.write(tmp->handle(), "partial").has_value());
    ASSERT_TRUE(fs.close(tmp->handle()).has_value());
    auto refused = fs.removeIfUnlocked(name);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().sysErrno(), EWOULDBLOCK) << refused.error().message();
    // The lock keeps no reader out of the contents.
    EXPECT_EQ(readFile(name), "partial");
  }
  ASSERT_TRUE(fs.removeIfUnlocked(name).has_value());
  EXPECT_EQ(attributesOf(name), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32FileSystem, IdentityIgnoresTheSpellingOfThePath) {
  TempDir dir;
  writeFile(dir.file("a.json"), "{}");
  writeFile(dir.file("b.json"), "{}");
  FileSystem& fs = systemFileSystem();
  auto a = fs.identify(dir.path() + "\\a.json");
  auto sameA = fs.identify(dir.path() + "/./A.JSON");
  auto b = fs.identify(dir.file("b.json"));
  ASSERT_TRUE(a && sameA && b);
  EXPECT_EQ(*a, *sameA);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->regular);
  auto folder = fs.identify(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->regular);
  EXPECT_TRUE(fs.identify(dir.file("none")).error().isNotFound());
}

// The lock that windows on one data file share, and the stamp that tells a change made by
// another: two stores on one file in this process see each other's changes through them.
TEST(Win32FileSystem, TheSharedLockAndTheStamp) {
  TempDir dir;
  FileSystem& fs = systemFileSystem();
  const std::string lock = dir.file("snippets.json.lock");
  auto first = fs.tryLockFile(lock);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = fs.tryLockFile(lock);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().sysErrno(), EWOULDBLOCK);
  fs.unlock(*first);
  auto third = fs.tryLockFile(lock);
  ASSERT_TRUE(third.has_value()) << third.error().message();
  fs.unlock(*third);
  EXPECT_TRUE(fs.tryLockFile(dir.file("no-folder\\x.lock")).error().isNotFound());

  const std::string path = dir.file("日本.json");
  auto one = Store::NewStore(path);
  auto two = Store::NewStore(path);
  ASSERT_TRUE(one.has_value() && two.has_value());
  ASSERT_TRUE((*one)->Create(kInput).has_value());
  ASSERT_TRUE((*two)->Create(kInput).has_value());
  EXPECT_EQ((*one)->List().size(), 7u);
  auto before = fs.stamp(path);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->regular);
  ASSERT_TRUE((*one)->Delete((*one)->List().back().ID).has_value());
  EXPECT_FALSE(*fs.stamp(path) == *before);
  EXPECT_EQ((*two)->List().size(), 6u);
}

// A lock file that cannot be locked keeps no other window out, so no change is made; one held
// open without sharing is only busy.
TEST(Win32Store, AnUnusableLockFileRefusesTheChange) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  const std::string lock = path + ".lock";
  auto store = Store::NewStore(path);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const std::string bytes = readFile(path);
  ASSERT_TRUE(::DeleteFileW(win32::widen(lock).c_str()));
  ASSERT_TRUE(::CreateDirectoryW(win32::widen(lock).c_str(), nullptr));
  auto refused = (*store)->Create(kInput);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), StartsWith(lockUnusableMessage(lock)));
  EXPECT_EQ(readFile(path), bytes);
  ASSERT_TRUE(::RemoveDirectoryW(win32::widen(lock).c_str()));

  HANDLE held = ::CreateFileW(win32::widen(lock).c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto busy = systemFileSystem().tryLockFile(lock);
  ::CloseHandle(held);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().sysErrno(), EWOULDBLOCK) << busy.error().message();
  EXPECT_TRUE((*store)->Create(kInput).has_value());
}

TEST(Win32DataPath, AppDataFolder) {
  auto env = [](std::string value) {
    return [value](const char* name) { return std::string(name) == "AppData" ? value : ""; };
  };
  EXPECT_EQ(DefaultDataPath(env("C:\\Users\\利用者\\AppData\\Roaming")),
            "C:\\Users\\利用者\\AppData\\Roaming\\orvask\\snippets.json");
  auto missing = DefaultDataPath(env(""));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "設定ディレクトリの取得に失敗しました: %AppData% is not defined");
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->message(), "%AppData% is not defined");
}

TEST(Win32DataPath, EnvironmentIsReadAsUtf8) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ORVASK_TEST_FOLDER", L"C:\\\u65e5\u672c"));
  EXPECT_EQ(systemEnv("ORVASK_TEST_FOLDER"), "C:\\日本");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ORVASK_TEST_FOLDER", nullptr));
  EXPECT_EQ(systemEnv("ORVASK_TEST_FOLDER"), "");
  // The real %AppData% of this user.
  auto real = DefaultDataPath();
  ASSERT_TRUE(real.has_value()) << real.error().message();
  EXPECT_THAT(*real, ::testing::EndsWith("\\orvask\\snippets.json"));
}

}  // namespace
}  // namespace orvask
