// One data file shared by several stores (two windows, two processes, a sync engine replacing the
// file): no change a caller was told succeeded is lost, and a busy or broken file changes nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::readFile;
using testing::sampleTime;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

std::unique_ptr<Store> open(const std::string& path, Platform platform = {}) {
  auto s = Store::NewStore(path, platform);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

const Snippet* byId(const std::vector<Snippet>& list, std::string_view id) {
  const auto it = std::ranges::find(list, id, &Snippet::ID);
  return it == list.end() ? nullptr : &*it;
}

std::vector<Snippet> onDisk(const std::string& path) {
  auto parsed = parseSnippetsJSON(readFile(path));
  EXPECT_TRUE(parsed.has_value()) << readFile(path);
  return parsed ? *parsed : std::vector<Snippet>{};
}

// Only whether a call succeeded, and its error.
template <class T>
Status status(Result<T> got) {
  if (!got) return std::unexpected(std::move(got.error()));
  return {};
}

std::vector<std::string> titles(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const Snippet& s : list) out.push_back(s.Title);
  return out;
}

// Runs work(0) .. work(n - 1) in child processes at once and expects each to exit with 0.
void runInChildren(int n, const std::function<int(int)>& work, const char* failure) {
  std::vector<pid_t> children;
  for (int p = 0; p < n; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(work(p));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << failure;
  }
}

TEST(SharedDataFile, InterleavedChangesOfTwoStoresAreAllKept) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto a = open(path);
  auto b = open(path);
  ASSERT_TRUE(a && b);

  auto fromA = a->Create({"from a", "body a", false});
  auto fromB = b->Create({"from b", "body b", false});
  ASSERT_TRUE(fromA && fromB);
  EXPECT_EQ(a->List().size(), 7u);
  EXPECT_EQ(b->List().size(), 7u);

  // An edit of the other side's record, then a delete on each side.
  ASSERT_TRUE(b->Update(fromA->ID, {"from a, edited by b", "body a", true}));
  ASSERT_TRUE(a->Delete(fromB->ID));
  ASSERT_TRUE(b->Delete("sample-away"));
  // The record the other side deleted cannot be changed any more, and does not come back.
  for (auto [name, got] : std::initializer_list<std::pair<const char*, Status>>{
           {"toggle", status(b->ToggleFavorite(fromB->ID))},
           {"edit", status(b->Update(fromB->ID, {"x", "y", false}))},
           {"copy", status(b->MarkUsed(fromB->ID))},
           {"delete", a->Delete("sample-away")}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "対象の定型文が見つかりません");
  }

  // Copies count on top of each other's.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->MarkUsed("sample-ack"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(b->MarkUsed("sample-ack"));
  ASSERT_TRUE(a->ToggleFavorite("sample-thanks"));

  const std::vector<Snippet> seen = a->List();
  EXPECT_EQ(seen, b->List());
  EXPECT_EQ(seen, onDisk(path));
  EXPECT_EQ(titles(seen),
            (std::vector<std::string>{"挨拶・おつかれさま", "承知・確認します", "お礼・助かります",
                                      "レビュー依頼", "from a, edited by b"}));
  EXPECT_EQ(byId(seen, "sample-ack")->UseCount, 5);
  EXPECT_TRUE(byId(seen, "sample-thanks")->Favorite);
  EXPECT_TRUE(byId(seen, fromA->ID)->Favorite);

  // A reorder names records the other side knows; what it does not name follows in order.
  auto late = a->Create({"late", "made after b's look", false});
  ASSERT_TRUE(late);
  auto reordered = b->Reorder({fromA->ID, "sample-review", "gone-id"});
  ASSERT_TRUE(reordered);
  EXPECT_EQ(titles(*reordered),
            (std::vector<std::string>{"from a, edited by b", "レビュー依頼", "挨拶・おつかれさま",
                                      "承知・確認します", "お礼・助かります", "late"}));
  EXPECT_EQ(a->List(), *reordered);

  // A replace import on one side is what the other side works on next.
  const std::string in = dir.file("in.json");
  writeFile(in, R"([{"id":"kept","title":"imported","body":"text","useCount":4}])");
  ASSERT_TRUE(b->ImportFromFile(in, "replace"));
  auto copied = a->MarkUsed("kept");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->UseCount, 5);
  EXPECT_FALSE(a->ToggleFavorite(fromA->ID));
  EXPECT_EQ(titles(onDisk(path)), std::vector<std::string>{"imported"});
  EXPECT_EQ(b->List(), a->List());

  // The lock file stays, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

std::vector<std::string> ids(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const Snippet& s : list) out.push_back(s.ID);
  return out;
}

constexpr std::string_view kFourRecords = R"([
  {"id":"a","title":"A","body":"a","order":0},
  {"id":"b","title":"B","body":"b","favorite":true,"useCount":2,"order":1},
  {"id":"c","title":"C","body":"c","order":2},
  {"id":"d","title":"D","body":"d","order":3}])";

// One window imports; it or another window changes things; the first undoes the import. Only
// the import's effect goes: no change made after it is lost.
TEST(SharedDataFile, UndoingAnImportKeepsEveryLaterChange) {
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(Store& importer, Store& other)> later;
    std::vector<std::string> want;  // ids in order
    std::function<void(const std::vector<Snippet>&)> check = {};
  };
  const Case cases[] = {
      {"nothing since, replace",
       "replace",
       [](Store&, Store&) {},
       {"a", "b", "c", "d"},
       [](const std::vector<Snippet>& got) {
         EXPECT_EQ(byId(got, "b")->Title, "B");
         EXPECT_EQ(byId(got, "b")->UseCount, 2);
       }},
      {"nothing since, merge",
       "merge",
       [](Store&, Store&) {},
       {"a", "b", "c", "d"},
       [](const std::vector<Snippet>& got) { EXPECT_EQ(byId(got, "b")->Title, "B"); }},
      {"another window creates",
       "replace",
       [](Store&, Store& other) {
         ASSERT_TRUE(other.Create({"new", "n", false}));
       },
       {"a", "b", "c", "d", "<new>"}},
      {"another window copies an imported record",
       "replace",
       [](Store&, Store& other) { ASSERT_TRUE(other.MarkUsed("z")); },
       {"a", "b", "c", "d", "z"},
       [](const std::vector<Snippet>& got) { EXPECT_EQ(byId(got, "z")->UseCount, 1); }},
      {"this window copies an imported record",
       "merge",
       [](Store& importer, Store&) { ASSERT_TRUE(importer.MarkUsed("z")); },
       {"a", "b", "c", "d", "z"}},
      {"another window edits a record the import changed",
       "replace",
       [](Store&, Store& other) {
         ASSERT_TRUE(other.Update("b", {"B3", "b3", false}));
       },
       {"a", "b", "c", "d"},
       [](const std::vector<Snippet>& got) { EXPECT_EQ(byId(got, "b")->Title, "B3"); }},
      {"another window favours a record the merge kept",
       "merge",
       [](Store&, Store& other) { ASSERT_TRUE(other.ToggleFavorite("c")); },
       {"a", "b", "c", "d"},
       [](const std::vector<Snippet>& got) { EXPECT_TRUE(byId(got, "c")->Favorite); }},
      {"another window deletes an imported record",
       "replace",
       [](Store&, Store& other) { ASSERT_TRUE(other.Delete("z")); },
       {"a", "b", "c", "d"}},
      {"another window deletes the record the import changed",
       "replace",
       [](Store&, Store& other) { ASSERT_TRUE(other.Delete("b")); },
       {"a", "c", "d"}},
      {"another window deletes a record the merge kept",
       "merge",
       [](Store&, Store& other) { ASSERT_TRUE(other.Delete("a")); },
       {"b", "c", "d"}},
      {"another window reorders after a merge",
       "merge",
       [](Store&, Store& other) {
         ASSERT_TRUE(other.Reorder({"d", "a"}));
       },
       {"d", "a", "b", "c"}},
      {"another window reorders after a replace",
       "replace",
       [](Store&, Store& other) {
         ASSERT_TRUE(other.Create({"new", "n", false}));
         const std::string made = other.List().back().ID;
         ASSERT_TRUE(other.Reorder({made, "z"}));
       },
       // The order made since stays; what comes back follows the record it followed before the
       // import, or comes first.
       {"a", "<new>", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("snippets.json");
    writeFile(path, std::string(kFourRecords));
    const std::string in = dir.file("in.json");
    writeFile(in, R"([{"id":"b","title":"B2","body":"b2"},{"id":"z","title":"Z","body":"z"}])");
    auto importer = open(path);
    auto other = open(path);
    ASSERT_TRUE(importer && other);
    const std::vector<Snippet> before = importer->List();
    auto imported = importer->ImportFromFile(in, c.mode);
    ASSERT_TRUE(imported) << imported.error().message();
    (void)other->List();
    c.later(*importer, *other);
    const std::vector<Snippet> ahead = other->List();
    std::string made;
    for (const Snippet& s : ahead) {
      if (s.Title == "new") made = s.ID;
    }

    auto got = importer->UndoImport(imported->Backup, *imported->Snippets);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> want = c.want;
    for (std::string& id : want) {
      if (id == "<new>") id = made;
    }
    EXPECT_EQ(ids(*got), want);
    EXPECT_EQ(onDisk(path), *got);
    EXPECT_EQ(other->List(), *got);
    for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].Order, i);
    // A record nobody touched since is exactly as before the import.
    for (const Snippet& s : *got) {
      const Snippet* was = byId(before, s.ID);
      const Snippet* now = byId(ahead, s.ID);
      if (was != nullptr && now != nullptr && now->Title == "B2") {
        EXPECT_EQ(s.Title, was->Title);
      }
    }
    if (c.check) c.check(*got);
  }
}

// One window deletes; another reorders or deletes; the first puts the record back beside the
// neighbour it had, not at its old index.
TEST(SharedDataFile, UndoDeletePutsTheRecordBesideItsOldNeighbour) {
  struct Case {
    std::string name;
    std::string removed;
    std::function<void(Store& other)> later;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing since", "c", [](Store&) {}, {"a", "b", "c", "d"}},
      {"reordered",
       "c",
       [](Store& o) {
         ASSERT_TRUE(o.Reorder({"d", "a", "b"}));
       },
       {"d", "a", "b", "c"}},
      {"the first one, reordered",
       "a",
       [](Store& o) {
         ASSERT_TRUE(o.Reorder({"d", "c", "b"}));
       },
       {"d", "c", "a", "b"}},
      {"the one before went",
       "c",
       [](Store& o) {
         ASSERT_TRUE(o.Reorder({"d", "a"}));
       },
       {"d", "a", "b", "c"}},
      {"the one before was deleted",
       "c",
       [](Store& o) {
         ASSERT_TRUE(o.Reorder({"d", "a"}));
         ASSERT_TRUE(o.Delete("b"));
       },
       {"c", "d", "a"}},
      {"both neighbours were deleted",
       "c",
       [](Store& o) {
         ASSERT_TRUE(o.Delete("b"));
         ASSERT_TRUE(o.Delete("d"));
       },
       {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("snippets.json");
    writeFile(path, std::string(kFourRecords));
    auto deleter = open(path);
    auto other = open(path);
    ASSERT_TRUE(deleter && other);
    auto removed = deleter->Remove(c.removed);
    ASSERT_TRUE(removed) << removed.error().message();
    (void)other->List();
    c.later(*other);
    auto got = deleter->PutBack(*removed);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids(*got), c.want);
    EXPECT_EQ(onDisk(path), *got);
  }
}

// What a sync engine or an editor does to the file while a store has it open.
TEST(SharedDataFile, ChangesMadeBehindTheStoresBackArePickedUp) {
  const std::string other = R"([{"id":"remote","title":"from elsewhere","body":"b","useCount":7}])";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"replaced by a rename",
       [&](const std::string& path) {
         writeFile(path + ".sync-tmp", other);
         std::filesystem::rename(path + ".sync-tmp", path);
       }},
      {"written in place", [&](const std::string& path) { writeFile(path, other); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("snippets.json");
    auto store = open(path);
    ASSERT_TRUE(store);
    c.change(path);
    EXPECT_EQ(titles(store->List()), std::vector<std::string>{"from elsewhere"});
    c.change(path);  // once more, now picked up by a change
    auto copied = store->MarkUsed("remote");
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(copied->UseCount, 8);
    EXPECT_EQ(onDisk(path), store->List());
  }
}

// A save re-encodes only the records that changed: each kind of change, and a record changed by
// another store in between, must still reach the file exactly as the list shows it.
TEST(SharedDataFile, EveryChangeReachesTheFileThoughUnchangedRecordsAreNotReencoded) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto a = open(path);
  auto b = open(path);
  ASSERT_TRUE(a && b);
  const std::string importFile = dir.file("incoming.json");
  writeFile(importFile, R"([{"id":"sample-away","title":"取り込み","body":"更新された本文"},
                           {"title":"新規","body":"取り込みで追加"}])");
  struct Step {
    const char* name;
    std::function<Status()> run;
    std::function<void(const std::vector<Snippet>&)> shows;
  };
  const Step steps[] = {
      {"an edit",
       [&] {
         return status(a->Update("sample-ack", {"新しい題", "新しい本文", false}));
       },
       [](const auto& disk) { EXPECT_EQ(byId(disk, "sample-ack")->Body, "新しい本文"); }},
      {"a copy count", [&] { return status(a->MarkUsed("sample-thanks")); },
       [](const auto& disk) { EXPECT_EQ(byId(disk, "sample-thanks")->UseCount, 1); }},
      {"a toggle", [&] { return status(a->ToggleFavorite("sample-greeting")); },
       [](const auto& disk) { EXPECT_FALSE(byId(disk, "sample-greeting")->Favorite); }},
      {"a reorder",
       [&] {
         return status(a->Reorder({"sample-review", "sample-away"}));
       },
       [](const auto& disk) {
         EXPECT_EQ(byId(disk, "sample-review")->Order, 0);
         EXPECT_EQ(byId(disk, "sample-greeting")->Order, 2);
       }},
      {"another store's edit, read back before the next change",
       [&] {
         if (auto s = status(b->Update("sample-review", {"他の窓", "他の窓で編集", true})); !s)
           return s;
         return status(a->MarkUsed("sample-greeting"));
       },
       [](const auto& disk) {
         EXPECT_EQ(byId(disk, "sample-review")->Body, "他の窓で編集");
         EXPECT_EQ(byId(disk, "sample-greeting")->UseCount, 1);
       }},
      {"a delete", [&] { return a->Delete("sample-thanks"); },
       [](const auto& disk) { EXPECT_EQ(byId(disk, "sample-thanks"), nullptr); }},
      {"a merge import", [&] { return status(a->ImportFromFile(importFile, "merge")); },
       [](const auto& disk) {
         EXPECT_EQ(byId(disk, "sample-away")->Body, "更新された本文");
         EXPECT_EQ(disk.size(), 5u);
       }},
      {"a create",
       [&] {
         return status(a->Create({"作成", "作成した本文", false}));
       },
       [](const auto& disk) { EXPECT_EQ(disk.back().Body, "作成した本文"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Status s = step.run();
    ASSERT_TRUE(s) << s.error().message();
    const std::vector<Snippet> disk = onDisk(path);
    step.shows(disk);
    EXPECT_EQ(readFile(path), encodeDocument(1, {}, a->List()));
  }
}

// What a window watching the file asks: its own saves never count as a change from elsewhere,
// another writer's does until a List() has shown it, also when a change of this store read the
// other writer's file first.
TEST(SharedDataFile, ChangedOnDiskTellsOnlyOfOtherWriters) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto mine = open(path);
  auto theirs = open(path);
  ASSERT_TRUE(mine && theirs);
  EXPECT_FALSE(mine->ChangedOnDisk()) << "just opened";

  ASSERT_TRUE(mine->Create({"mine", "b", false}));
  EXPECT_FALSE(mine->ChangedOnDisk()) << "its own save";

  ASSERT_TRUE(theirs->Create({"theirs", "b", false}));
  EXPECT_TRUE(mine->ChangedOnDisk());
  EXPECT_TRUE(mine->ChangedOnDisk()) << "asking does not read the file";
  EXPECT_TRUE(theirs->ChangedOnDisk()) << "its create read in the other's first";
  (void)mine->List();
  EXPECT_FALSE(mine->ChangedOnDisk()) << "shown by List";

  // The other writer's file read in by a change, or by a lookup, is still news for the page.
  ASSERT_TRUE(theirs->Create({"theirs again", "b", false}));
  ASSERT_TRUE(mine->Create({"mine again", "b", false}));
  EXPECT_TRUE(mine->ChangedOnDisk());
  (void)mine->List();
  ASSERT_TRUE(theirs->Create({"and again", "b", false}));
  (void)mine->Find("none");
  EXPECT_TRUE(mine->ChangedOnDisk());
  (void)mine->List();

  // A sync engine's rename; a removed file holds nothing to show.
  writeFile(path + ".sync-tmp", R"([{"id":"remote","title":"t","body":"b"}])");
  std::filesystem::rename(path + ".sync-tmp", path);
  EXPECT_TRUE(mine->ChangedOnDisk());
  EXPECT_EQ(titles(mine->List()), std::vector<std::string>{"t"});
  EXPECT_FALSE(mine->ChangedOnDisk());
  std::filesystem::remove(path);
  EXPECT_FALSE(mine->ChangedOnDisk());
}

// A window asks on its own thread, so the question must not wait for a save that holds the
// store's lock, and a save of its own is no change from elsewhere at any point: before the rename,
// and after it while the new stamp is not yet taken.
TEST(SharedDataFile, ChangedOnDiskNeitherWaitsForASaveNorTakesItForAnotherWriters) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  FaultyFileSystem fs;
  auto mine = open(path, Platform{.fs = &fs});
  ASSERT_TRUE(mine);
  std::vector<std::string> answers;
  auto askFromAnotherThread = [&](const std::string&) {
    auto asked = std::async(std::launch::async, [&] { return mine->ChangedOnDisk(); });
    if (asked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      answers.push_back("waited for the save");
      asked.wait();
      return;
    }
    answers.push_back(asked.get() ? "changed" : "not changed");
  };
  fs.onCall(FsOp::Rename, askFromAnotherThread);
  fs.onCall(FsOp::SyncDir, askFromAnotherThread);
  ASSERT_TRUE(mine->Create({"mine", "b", false}));
  fs.onCall(FsOp::Rename, {});
  fs.onCall(FsOp::SyncDir, {});
  ASSERT_GE(answers.size(), 2u);  // the backup's steps are asked about too
  EXPECT_EQ(answers, std::vector<std::string>(answers.size(), "not changed"));
  EXPECT_FALSE(mine->ChangedOnDisk());
}

// The tray's reading: the favourites of List() alone, in its order, read as List() reads them,
// so another writer's favourite shows and counts as shown.
TEST(SharedDataFile, FavoritesReadsAsListDoes) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto mine = open(path);
  auto theirs = open(path);
  ASSERT_TRUE(mine && theirs);
  const auto favouriteTitles = [&] {
    std::vector<std::string> out;
    for (const Snippet& s : mine->List()) {
      if (s.Favorite) out.push_back(s.Title);
    }
    return out;
  };
  ASSERT_TRUE(mine->Create({"mine", "b", true}));
  ASSERT_TRUE(mine->Create({"plain", "b", false}));
  auto shown = titles(mine->Favorites());
  EXPECT_EQ(shown, favouriteTitles());
  EXPECT_EQ(shown.back(), "mine");

  ASSERT_TRUE(theirs->Create({"theirs", "b", true}));
  EXPECT_TRUE(mine->ChangedOnDisk());
  shown = titles(mine->Favorites());
  EXPECT_FALSE(mine->ChangedOnDisk()) << "read in and shown, as by List";
  EXPECT_EQ(shown.back(), "theirs");
  EXPECT_EQ(shown, favouriteTitles());

  // Moved first by a reorder: the favourites follow the stored order.
  ASSERT_TRUE(mine->Reorder({mine->List().back().ID}));
  shown = titles(mine->Favorites());
  EXPECT_EQ(shown.front(), "theirs");
  EXPECT_EQ(shown, favouriteTitles());
}

TEST(SharedDataFile, AFileThatNoLongerParsesIsNeverOverwritten) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto store = open(path);
  ASSERT_TRUE(store);
  const auto before = store->List();
  writeFile(path, R"([{"id":"x","title":"half written)");
  const std::string broken = readFile(path);
  const std::string in = dir.file("in.json");
  writeFile(in, "[]");

  const std::pair<const char*, std::function<Status()>> changes[] = {
      {"create",
       [&] {
         return status(store->Create({"t", "b", false}));
       }},
      {"copy", [&] { return status(store->MarkUsed("sample-ack")); }},
      {"delete", [&] { return store->Delete("sample-ack"); }},
      {"reorder", [&] { return status(store->Reorder({"sample-ack"})); }},
      {"import", [&] { return status(store->ImportFromFile(in, "replace")); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const Status got = change();
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith("JSONの解析に失敗しました: "));
    EXPECT_EQ(readFile(path), broken);
  }
  EXPECT_EQ(store->List(), before);  // the last collection shown stays on screen

  // Once the file is sound again, changes go on from it.
  writeFile(path, R"([{"id":"fixed","title":"repaired","body":"b"}])");
  ASSERT_TRUE(store->MarkUsed("fixed"));
  EXPECT_EQ(titles(onDisk(path)), std::vector<std::string>{"repaired"});
}

TEST(SharedDataFile, ARemovedFileIsWrittenBackByTheNextChange) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto store = open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Create({"mine", "acknowledged", false}));
  std::filesystem::remove(path);
  EXPECT_EQ(store->List().size(), 6u);
  EXPECT_EQ(readFile(path), "<missing>");  // a look writes nothing
  ASSERT_TRUE(store->MarkUsed("sample-ack"));
  EXPECT_EQ(onDisk(path), store->List());
  EXPECT_EQ(onDisk(path).size(), 6u);
}

// A plain file where the data folder was: nothing is at the data file's path, so a change is
// the save's failure to make the folder, kept in memory, as before any other window existed.
TEST(SharedDataFile, AFileInPlaceOfTheFolderIsTheSavesFailureNotTheReaders) {
  TempDir dir;
  const std::string folder = dir.file("orvask");
  const std::string path = folder + "/snippets.json";
  auto store = open(path);
  ASSERT_TRUE(store);
  std::filesystem::rename(folder, dir.file("away"));
  writeFile(folder, "not a folder\n");
  auto used = store->MarkUsed("sample-ack");
  ASSERT_FALSE(used);
  EXPECT_TRUE(used.error().message().starts_with("保存フォルダの作成に失敗しました: "))
      << used.error().message();
  EXPECT_EQ(store->List().size(), 5u);
}

// A child process that holds the data file's lock until killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lockPath) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(SharedDataFile, ALockHeldTooLongFailsEveryChangeAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  // The fake clock moves on by each wait instead of sleeping, so the whole wait passes at once.
  FakeClock clock{sampleTime()};
  auto store = open(path, Platform{.clock = &clock});
  ASSERT_TRUE(store);
  const auto before = store->List();
  const std::string bytes = readFile(path);
  const std::string in = dir.file("in.json");
  writeFile(in, R"([{"title":"imported","body":"b"}])");

  LockHolder holder(path + ".lock");
  const std::pair<const char*, std::function<Status()>> changes[] = {
      {"create",
       [&] {
         return status(store->Create({"t", "b", false}));
       }},
      {"edit",
       [&] {
         return status(store->Update("sample-ack", {"t", "b", false}));
       }},
      {"delete", [&] { return store->Delete("sample-ack"); }},
      {"toggle", [&] { return status(store->ToggleFavorite("sample-ack")); }},
      {"copy", [&] { return status(store->MarkUsed("sample-ack")); }},
      {"reorder", [&] { return status(store->Reorder({"sample-review"})); }},
      {"import", [&] { return status(store->ImportFromFile(in, "merge")); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const auto started = clock.now();
    const Status got = change();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), kFileBusyMessage);
    EXPECT_GE(clock.now() - started, kFileLockWait);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(store->List(), before);
  }
  // A second window starting on an empty folder meanwhile cannot seed it either.
  TempDir empty;
  LockHolder emptyHolder(empty.file("snippets.json.lock"));
  auto seeding = Store::NewStore(empty.file("snippets.json"), Platform{.clock = &clock});
  ASSERT_FALSE(seeding.has_value());
  EXPECT_EQ(seeding.error().message(), kFileBusyMessage);
  EXPECT_EQ(readFile(empty.file("snippets.json")), "<missing>");

  holder.release();
  ASSERT_TRUE(store->MarkUsed("sample-ack"));
}

TEST(SharedDataFile, AChangeWaitsForAShortHold) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  auto store = open(path);
  ASSERT_TRUE(store);
  LockHolder holder(path + ".lock");
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.release();
  });
  auto got = store->MarkUsed("sample-ack");
  releaser.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(onDisk(path), store->List());
}

TEST(SharedDataFile, TheLockThroughTheSeam) {
  struct Case {
    const char* name;
    int err;
    bool busy;  // another holder, rather than a lock that cannot be had at all
  };
  const Case cases[] = {
      {"held by someone else", EWOULDBLOCK, true},
      // Nothing else keeps other windows out, so the change is refused rather than made unlocked.
      {"no locks here", ENOLCK, false},
      {"no lock file allowed", EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("snippets.json");
    FaultyFileSystem fs;
    FakeClock clock{sampleTime()};
    auto store = open(path, Platform{.fs = &fs, .clock = &clock});
    ASSERT_TRUE(store);
    const std::string bytes = readFile(path);
    fs.failAlways(FsOp::LockFile, c.err);
    auto got = store->MarkUsed("sample-ack");
    ASSERT_FALSE(got.has_value());
    if (c.busy) {
      EXPECT_EQ(got.error().message(), kFileBusyMessage);
    } else {
      EXPECT_THAT(got.error().message(), StartsWith(lockUnusableMessage(path + ".lock") + "flock"));
      EXPECT_EQ(got.error().sysErrno(), c.err);
    }
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(store->List()[1].UseCount, 0);
  }
}

// The wait for another holder is measured on the monotonic clock: the wall clock set back an
// hour while it waits neither stretches it nor cuts it short.
TEST(SharedDataFile, TheLockWaitIgnoresAWallClockSetBack) {
  TempDir dir;
  const std::string path = dir.file("snippets.json");
  FaultyFileSystem fs;
  FakeClock clock{sampleTime()};
  auto store = open(path, Platform{.fs = &fs, .clock = &clock});
  ASSERT_TRUE(store);
  for (const auto step : {-std::chrono::hours(1), std::chrono::hours(1)}) {
    SCOPED_TRACE(step.count());
    bool stepped = false;
    fs.onCall(FsOp::LockFile, [&](const std::string&) {
      if (!std::exchange(stepped, true)) clock.set(clock.now() + step);
    });
    fs.failAlways(FsOp::LockFile, EWOULDBLOCK);
    const auto started = clock.monotonicNow();
    auto got = store->MarkUsed("sample-ack");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), kFileBusyMessage);
    const auto waited = clock.monotonicNow() - started;
    EXPECT_GE(waited, kFileLockWait);
    EXPECT_LE(waited, kFileLockWait + std::chrono::milliseconds(100));
    fs.clear();
    fs.onCall(FsOp::LockFile, {});
  }
}

// Three processes of two threads each work on one data file whose lock cannot be had: a folder
// or a socket in the lock file's place, one of another user that cannot be opened, a file
// system without locks. Every change either is kept or was refused, saying why.
TEST(SharedDataFile, ConcurrentProcessesLoseNoAcknowledgedChangeWithAnUnusableLock) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lockPath)> spoil;  // the real fault, when it can be made
    int seamErr;  // else the lock's failure through the seam
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, 0},
      {"a socket",
       [](const std::string& p) {
         const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(sock);
       },
       0},
      {"another user's, mode 0600", nullptr, EACCES},
      {"no locks on this file system", nullptr, ENOLCK},
  };
  constexpr int kProcesses = 3;
  constexpr int kThreads = 2;
  constexpr int kOps = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("snippets.json");
    const std::string lockPath = path + ".lock";
    ASSERT_TRUE(open(path));
    std::filesystem::remove(lockPath);
    if (c.spoil) c.spoil(lockPath);
    const std::string before = readFile(path);

    // Each thread writes what it was told succeeded: the records it expects alive, with their
    // favourite mark, and its copies of the shared sample. Any failure other than the lock's
    // refusal ends the child with a failure.
    auto work = [&](int proc) -> int {
      FaultyFileSystem fs;
      if (c.seamErr != 0) fs.failAlways(FsOp::LockFile, c.seamErr);
      auto store = Store::NewStore(path, Platform{.fs = &fs});
      if (!store) return 10;
      std::atomic<int> unexplained{0};
      std::vector<std::thread> threads;
      std::vector<std::string> reports(kThreads);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          struct Mine {
            std::string id, title;
            bool favorite = false;
          };
          std::vector<Mine> alive;
          int copies = 0;
          // Whether the call succeeded; a failure must be the lock's refusal.
          auto ok = [&](const auto& r) {
            if (r) return true;
            if (!r.error().message().starts_with(lockUnusableMessage(lockPath))) {
              std::fprintf(stderr, "child %d: %s\n", proc, r.error().message().c_str());
              ++unexplained;
            }
            return false;
          };
          for (int k = 0; k < kOps; ++k) {
            const int op = alive.empty() ? 0 : k % 6;
            const std::string title =
                "p" + std::to_string(proc) + "-" + std::to_string(t) + "-" + std::to_string(k);
            if (op == 0) {
              if (auto r = (*store)->Create({title, "b", false}); ok(r)) {
                alive.push_back({r->ID, title});
              }
            } else if (op == 1) {
              if (ok((*store)->MarkUsed("sample-ack"))) ++copies;
            } else if (op == 2) {
              Mine& m = alive.back();
              if (ok((*store)->Update(m.id, {title, "b", m.favorite}))) m.title = title;
            } else if (op == 3) {
              if (auto r = (*store)->ToggleFavorite(alive.back().id); ok(r)) {
                alive.back().favorite = r->Favorite;
              }
            } else if (op == 4) {
              if (ok((*store)->Delete(alive.front().id))) alive.erase(alive.begin());
            } else {
              std::vector<std::string> ids;
              for (const Mine& m : alive) ids.push_back(m.id);
              (void)ok((*store)->Reorder(ids));
            }
          }
          std::string out = "copies " + std::to_string(copies) + "\n";
          for (const Mine& m : alive) out += m.title + (m.favorite ? " *\n" : " -\n");
          reports[t] = std::move(out);
        });
      }
      for (auto& th : threads) th.join();
      std::string all;
      for (const std::string& r : reports) all += r;
      writeFile(dir.file("report-" + std::to_string(proc)), all);
      return unexplained.load() == 0 ? 0 : 11;
    };

    runInChildren(kProcesses, work, "a change failed without the lock's reason");

    const std::vector<Snippet> got = onDisk(path);
    std::map<std::string, bool> expected;  // title -> favourite
    std::int64_t copies = 0;
    for (int p = 0; p < kProcesses; ++p) {
      std::istringstream report(readFile(dir.file("report-" + std::to_string(p))));
      for (std::string line; std::getline(report, line);) {
        if (line.starts_with("copies ")) {
          copies += std::stoll(line.substr(7));
        } else {
          expected[line.substr(0, line.size() - 2)] = line.ends_with('*');
        }
      }
    }
    std::size_t theirs = 0;
    for (const Snippet& s : got) {
      if (!s.Title.starts_with('p')) continue;
      ++theirs;
      const auto it = expected.find(s.Title);
      ASSERT_NE(it, expected.end()) << s.Title << " is there though it was changed or deleted";
      EXPECT_EQ(s.Favorite, it->second) << s.Title;
    }
    EXPECT_EQ(theirs, expected.size()) << "acknowledged changes were lost";
    EXPECT_EQ(byId(got, "sample-ack")->UseCount, copies);
    if (expected.empty() && copies == 0) {
      EXPECT_EQ(readFile(path), before);
    }
  }
}

// Two processes, each with threads of its own, change one data file at once from its first
// start: every change that returned success is in the file afterwards.
TEST(SharedDataFile, ConcurrentProcessesLoseNoAcknowledgedChange) {
  TempDir dir;
  const std::string path = dir.file("data/snippets.json");
  constexpr int kProcesses = 2;
  constexpr int kThreads = 2;
  constexpr int kRounds = 40;

  // Each thread creates its records, edits every third, favours every fourth, deletes every
  // fifth and copies the shared sample each round; now and then it puts its own records first.
  // A failed call ends the child with a failure.
  auto work = [&](int proc) -> int {
    auto store = Store::NewStore(path);
    if (!store) {
      std::fprintf(stderr, "child %d could not open the store: %s\n", proc,
                   store.error().message().c_str());
      return 10;
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<std::string> mine;
        for (int k = 0; k < kRounds; ++k) {
          const std::string title =
              "p" + std::to_string(proc) + "-" + std::to_string(t) + "-" + std::to_string(k);
          auto made = (*store)->Create({title, "body", false});
          if (!made) {
            std::fprintf(stderr, "child %d: %s: %s\n", proc, title.c_str(),
                         made.error().message().c_str());
            ++failures;
            continue;
          }
          mine.push_back(made->ID);
          bool ok = (*store)->MarkUsed("sample-ack").has_value();
          if (k % 3 == 0) ok &= (*store)->Update(made->ID, {title + " edited", "b", false}) ? 1 : 0;
          if (k % 4 == 0) ok &= (*store)->ToggleFavorite(made->ID) ? 1 : 0;
          if (k % 5 == 0) ok &= (*store)->Delete(made->ID) ? 1 : 0;
          if (k % 7 == 0) ok &= (*store)->Reorder(mine) ? 1 : 0;
          if (!ok) ++failures;
        }
      });
    }
    for (auto& th : threads) th.join();
    return failures.load() == 0 ? 0 : 11;
  };

  runInChildren(kProcesses, work, "a change failed in a child");

  const std::vector<Snippet> got = onDisk(path);
  std::map<std::string, const Snippet*> byTitle;
  for (const Snippet& s : got) byTitle[s.Title] = &s;
  int checked = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kRounds; ++k) {
        const std::string title =
            "p" + std::to_string(p) + "-" + std::to_string(t) + "-" + std::to_string(k);
        SCOPED_TRACE(title);
        const auto it = byTitle.find(k % 3 == 0 ? title + " edited" : title);
        if (k % 5 == 0) {
          EXPECT_EQ(it, byTitle.end()) << "a deleted record came back";
          continue;
        }
        ASSERT_NE(it, byTitle.end()) << "an acknowledged record was lost";
        EXPECT_EQ(it->second->Favorite, k % 4 == 0);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, kProcesses * kThreads * (kRounds - kRounds / 5));
  EXPECT_EQ(got.size(), 5u + static_cast<std::size_t>(checked));  // one seeding only
  EXPECT_EQ(byId(got, "sample-ack")->UseCount, kProcesses * kThreads * kRounds);
  std::set<std::int64_t> orders;
  for (const Snippet& s : got) orders.insert(s.Order);
  EXPECT_EQ(orders.size(), got.size());
}

}  // namespace
}  // namespace orvask
