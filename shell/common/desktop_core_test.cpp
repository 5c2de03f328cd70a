// The desktop core against a fake toolkit: what a call, a copy, a tray entry, a file event and
// the preferences make the window do, and in which order.
#include "shell/common/desktop_core.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/app.hpp"
#include "base/json_writer.hpp"
#include "app/testing/test_shell.hpp"
#include "shell/common/testing/fake_window_thread.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::FakeWindowThread;
using orvask::testing::FaultyFileSystem;
using orvask::testing::FsOp;
using orvask::testing::TempDir;
using orvask::testing::TestShell;
using orvask::testing::writeFile;

// Records what the core asks of the toolkit, one word each; its facilities are set by the test.
class FakeToolkit final : public DesktopWindow {
 public:
  void tellPage(std::string_view event) override { did("tell " + std::string(event)); }
  void present(std::uint32_t) override { did("present"); }
  // The clipboard and the timer, played by hand: `later` runs when the test says.
  void runLater(std::chrono::milliseconds, std::function<void()> work) override { later.push_back(std::move(work)); }
  void readClipboard(std::function<void(std::optional<std::string>)> done) override { done(clipboard); }
  void writeClipboard(const std::string& text) override {
    clipboard = text;
    did("give back " + text);
  }
  bool showQuickPick(std::uint32_t) override {
    if (quickPick) did("quick pick");
    return quickPick;
  }
  void hide() override { did("hide"); }
  void minimise() override { did("minimise"); }
  void quit() override { did("quit"); }
  void drawTray(const std::vector<TrayEntry>& entries) override {
    drawn = entries;
    did("draw");
  }
  void watchDataFile(const std::string& file) override { did("watch " + file); }
  std::string session() override { return "x11"; }
  std::string setGlobalKey(const std::string& key) override {
    key_ = key == "<Ctrl>taken" ? "" : key;
    return key == "<Ctrl>taken" ? "taken" : "";
  }
  bool keyBound() override { return !key_.empty(); }
  bool trayShown() override { return tray; }
  bool canPaste() override { return paste; }
  std::function<void()> preparePaste(std::size_t caretBack) override {
    did("prepare paste");
    if (!paste) return {};
    return [this, caretBack] { did(caretBack ? "paste, left " + std::to_string(caretBack) : "paste"); };
  }

  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }

  bool tray = false;
  bool paste = false;
  bool quickPick = true;
  std::optional<std::string> clipboard;
  std::vector<std::function<void()>> later;
  std::vector<TrayEntry> drawn;

 private:
  void did(std::string what) {
    std::lock_guard lock(mu);
    log.push_back(std::move(what));
  }
  std::mutex mu;
  std::vector<std::string> log;
  std::string key_;
};

// The in-memory shell whose after-copy step is the core's, as a desktop shell's is.
class CoreShell final : public TestShell {
 public:
  void AfterSnippetCopied(std::size_t caretBack) override {
    TestShell::AfterSnippetCopied(caretBack);
    if (core != nullptr) core->copied(caretBack);
  }
  DesktopCore* core = nullptr;
};

class DesktopCoreTest : public ::testing::Test {
 protected:
  DesktopCoreTest() {
    shell.core = &core;
    std::filesystem::create_directories(dir.path() + "/orvask");
    writeFile(dataPath, R"({"version":1,"snippets":[
      {"id":"a","title":"A","body":"本文A","favorite":true,"order":0,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"b","title":"B","body":"本文B","order":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  }

  // Starts the core as a shell would once its window is up, and lets startup's work land.
  void start() {
    core.start([this] { app.startup(shell); });
    ASSERT_TRUE(window.pumpUntil([&] { return !toolkit.drawn.empty() && toolkit.drawn[0].id == "a"; }));
    window.pumpAll();
    toolkit.take();
  }

  // Runs `work` on a task, as the shells run calls, and pumps the window until it ended.
  void onTask(std::function<void()> work) {
    std::promise<void> ended;
    ASSERT_TRUE(tasks.spawn([&] {
      work();
      ended.set_value();
    }));
    auto f = ended.get_future();
    ASSERT_TRUE(window.pumpUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    window.pumpAll();
  }

  // What the toolkit was asked to do, once at least `n` things (or a few seconds passed).
  std::vector<std::string> waitForActions(std::size_t n) {
    std::vector<std::string> did;
    window.pumpUntil([&] {
      for (auto& d : toolkit.take()) did.push_back(d);
      return did.size() >= n;
    });
    return did;
  }

  TempDir dir;
  std::string dataPath = dir.path() + "/orvask/snippets.json";
  FaultyFileSystem fs;
  CoreShell shell;
  App app{AppEnvironment{.env = orvask::testing::configFolderOnly(dir.path()),
                         .platform = Platform{.fs = &fs},
                         .launcher = &shell}};
  FakeWindowThread window;
  TaskRunner tasks{[this](std::function<void()> w) { return window.post(std::move(w)); }};
  FakeToolkit toolkit;
  DesktopCore core{&app, tasks, toolkit};
};

TEST_F(DesktopCoreTest, StartupWatchesTheDataFileAndDrawsTheFavourites) {
  core.start([this] { app.startup(shell); });
  ASSERT_TRUE(window.pumpUntil([&] { return !toolkit.drawn.empty() && toolkit.drawn[0].id == "a"; }));
  window.pumpAll();
  const auto did = toolkit.take();
  EXPECT_EQ(did.front(), "draw") << "the empty menu at once, before the store opens";
  ASSERT_TRUE(app.WatchedDataFile());
  EXPECT_NE(std::find(did.begin(), did.end(), "watch " + *app.WatchedDataFile()), did.end());
}

TEST_F(DesktopCoreTest, ACallAnswersFirstAndReadsTheTrayAfterOnlyWhenItChangedTheCollection) {
  start();
  Answered listed, toggled;
  onTask([&] { listed = core.call("ListSnippets", "[]"); });
  EXPECT_TRUE(listed.reply.starts_with(R"({"result":[)"));
  EXPECT_FALSE(listed.then) << "a reading changes nothing";

  onTask([&] { toggled = core.call("ToggleFavorite", R"(["b"])"); });
  EXPECT_TRUE(toggled.reply.starts_with(R"({"result":{"id":"b")")) << toggled.reply;
  EXPECT_EQ(toolkit.drawn.size(), 5u) << "not redrawn before the answer";
  ASSERT_TRUE(toggled.then);
  onTask(toggled.then);
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{"draw"});
  EXPECT_EQ(toolkit.drawn[1].id, "b");

  Answered failed;
  onTask([&] { failed = core.call("ToggleFavorite", R"(["missing"])"); });
  EXPECT_EQ(failed.reply, R"({"error":"対象の定型文が見つかりません"})");
  EXPECT_FALSE(failed.then);

  DesktopCore unbound{nullptr, tasks, toolkit};
  EXPECT_EQ(unbound.call("ListSnippets", "[]").reply,
            R"({"error":"ListSnippets: no service is bound"})");
}

TEST_F(DesktopCoreTest, AfterACopyTheWindowGetsOutOfTheWayAsThePreferencesAndFacilitiesSay) {
  start();
  const struct {
    const char* afterCopy;
    bool tray, paste;
    std::vector<std::string> want;
  } cases[] = {
      {"none", true, true, {}},
      {"hide", false, false, {"minimise"}},  // nothing would bring it back from hidden
      {"hide", true, false, {"hide"}},
      {"paste", true, true, {"prepare paste", "hide", "paste"}},
      {"paste", false, false, {"prepare paste", "minimise"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.afterCopy) + (c.tray ? " tray" : "") + (c.paste ? " paste" : ""));
    toolkit.tray = c.tray;
    toolkit.paste = c.paste;
    ShellPreferences prefs;
    prefs.afterCopy = c.afterCopy == std::string("none")   ? AfterCopy::Nothing
                      : c.afterCopy == std::string("hide") ? AfterCopy::Hide
                                                           : AfterCopy::HideAndPaste;
    core.applyPreferences(prefs);
    core.copied();
    window.pumpAll();
    EXPECT_EQ(toolkit.take(), c.want);
  }
}

TEST_F(DesktopCoreTest, ThePreferencesBecomeWhatTheWindowCanDoAndCloseHidesOnlyToATray) {
  start();
  std::optional<ShellAbilities> got;
  toolkit.tray = true;
  toolkit.paste = true;
  onTask([&] { got = core.applyPreferences({.globalKey = "<Ctrl>taken", .closeToTray = true}); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->session, "x11");
  EXPECT_EQ(got->keyError, "taken");
  EXPECT_FALSE(got->globalKey);
  EXPECT_TRUE(got->tray);
  EXPECT_TRUE(got->paste);
  EXPECT_TRUE(core.closeHides());
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{"hide"});
  toolkit.tray = false;
  EXPECT_FALSE(core.closeHides()) << "nothing would show the window again";
  got = core.applyPreferences({.globalKey = "<Ctrl>space", .closeToTray = false});
  EXPECT_TRUE(got->globalKey);
  EXPECT_EQ(got->keyError, "");
  toolkit.tray = true;
  EXPECT_FALSE(core.closeHides());
}

TEST_F(DesktopCoreTest, TrayEntriesCopyShowAndQuitAndAFailedCopyTellsThePageNothing) {
  start();
  const std::size_t n = core.trayEntries().size();
  core.trayChosen(0);  // the favourite a
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"tell data-changed"});
  EXPECT_EQ(shell.clipboard(), "本文A");
  EXPECT_EQ(app.ListSnippets()->at(0).UseCount, 1);
  core.trayChosen(n - 2);
  EXPECT_EQ(waitForActions(2), (std::vector<std::string>{"present", "tell summon"}));
  core.trayChosen(n - 1);
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"quit"});

  ASSERT_TRUE(app.DeleteSnippet("a"));
  core.trayChosen(0);
  // The failed copy goes to the error log only; the tasks end before the runner closes.
  EXPECT_TRUE(tasks.close(std::chrono::seconds(5)));
  window.pumpAll();
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{});
}

// The global key opens the quick pick unless the preferences ask for the main window; a toolkit
// without one brings the main window up. The tray's 検索して貼り付け opens it whatever the key does.
TEST_F(DesktopCoreTest, TheKeyAndTheTrayOpenTheQuickPickOrTheMainWindowAsAsked) {
  start();
  const std::vector<std::string> main = {"present", "tell summon"};
  core.keyPressed();
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{"quick pick"});
  ASSERT_EQ(core.applyPreferences({.keyOpensQuickPick = false}).globalKey, false);
  core.keyPressed();
  EXPECT_EQ(toolkit.take(), main);
  const std::size_t n = core.trayEntries().size();
  ASSERT_EQ(core.trayEntries()[n - 3].label, "検索して貼り付け");
  core.trayChosen(n - 3);
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"quick pick"});
  toolkit.quickPick = false;
  (void)core.applyPreferences({});
  core.keyPressed();
  EXPECT_EQ(toolkit.take(), main);
}

// After a paste the old text goes back, once the target had time to read it; not when the user
// (or a later copy) put something else there meanwhile, not without the preference or a paste.
TEST_F(DesktopCoreTest, TheClipboardIsGivenBackAfterAPasteOnlyIfItStillHoldsTheCopy) {
  start();
  toolkit.paste = true;
  struct Case {
    const char* name;
    bool restore;
    AfterCopy mode;
    std::function<void()> meanwhile;
    bool givenBack;
  };
  const std::vector<Case> cases = {
      {"unchanged", true, AfterCopy::HideAndPaste, [] {}, true},
      {"the user copied something else", true, AfterCopy::HideAndPaste, [&] { toolkit.clipboard = "他のテキスト"; }, false},
      {"a later copy", true, AfterCopy::HideAndPaste, [&] { core.clipboardReplaced("本文", "本文B"); toolkit.clipboard = "本文B"; }, false},
      {"the preference off", false, AfterCopy::HideAndPaste, [] {}, false},
      {"hidden, not pasted", true, AfterCopy::Hide, [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)core.applyPreferences({.afterCopy = c.mode, .restoreClipboard = c.restore});
    EXPECT_EQ(core.wantsClipboardBack(), c.restore && c.mode == AfterCopy::HideAndPaste);
    toolkit.clipboard = "本文";
    core.clipboardReplaced("元のテキスト", "本文");
    core.copied();
    window.pumpAll();
    toolkit.take();
    c.meanwhile();
    for (auto& work : std::exchange(toolkit.later, {})) work();
    const bool back = toolkit.clipboard == "元のテキスト";
    EXPECT_EQ(back, c.givenBack);
    toolkit.take();
  }
  // Two pastes within the delay: the second found the first's text, yet what comes back after
  // both is the user's own.
  (void)core.applyPreferences({.afterCopy = AfterCopy::HideAndPaste, .restoreClipboard = true});
  toolkit.clipboard = "元のテキスト";
  for (const char* body : {"本文", "本文B"}) {
    core.clipboardReplaced(toolkit.clipboard, body);
    toolkit.clipboard = body;
    core.copied();
    window.pumpAll();
    toolkit.take();
  }
  for (auto& work : std::exchange(toolkit.later, {})) work();
  EXPECT_EQ(toolkit.clipboard, "元のテキスト");
  // A clipboard that held no text before (or did not answer in time): nothing to give back.
  (void)core.applyPreferences({.afterCopy = AfterCopy::HideAndPaste, .restoreClipboard = true});
  toolkit.clipboard = "本文";
  core.clipboardReplaced(std::nullopt, "本文");
  core.copied();
  window.pumpAll();
  EXPECT_TRUE(toolkit.later.empty());
}

TEST_F(DesktopCoreTest, PlaceholdersFillInAndTheCaretMarkReachesThePaste) {
  writeFile(dataPath, R"({"version":1,"snippets":[
      {"id":"ask","title":"A","body":"{入力:名前}様","favorite":true,"order":0,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"mark","title":"B","body":"前{カーソル}後です","favorite":true,"order":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  core.start([this] { app.startup(shell); });
  ASSERT_TRUE(window.pumpUntil([&] { return !toolkit.drawn.empty() && toolkit.drawn[0].id == "ask"; }));
  window.pumpAll();
  toolkit.take();

  // A favourite with a fill-in field brings the page up to ask; nothing is copied or counted.
  core.trayChosen(0);
  EXPECT_EQ(waitForActions(2), (std::vector<std::string>{"present", "tell fill-in:ask"}));
  EXPECT_EQ(shell.clipboardWrites(), 0);
  EXPECT_EQ(app.ListSnippets()->at(0).UseCount, 0);

  toolkit.paste = toolkit.tray = true;
  ASSERT_TRUE(app.SetShellPreferences({.afterCopy = AfterCopy::HideAndPaste}));
  core.applyPreferences({.afterCopy = AfterCopy::HideAndPaste});
  core.trayChosen(1);
  EXPECT_EQ(waitForActions(4), (std::vector<std::string>{"prepare paste", "hide", "paste, left 3", "tell data-changed"}));
  EXPECT_EQ(shell.clipboard(), "前後です");

  // Turned off, the body goes as stored, the mark with it, and the tray copies at once.
  ASSERT_TRUE(app.SetShellPreferences({.afterCopy = AfterCopy::HideAndPaste, .expandPlaceholders = false}));
  core.trayChosen(0);
  EXPECT_EQ(waitForActions(4), (std::vector<std::string>{"prepare paste", "hide", "paste", "tell data-changed"}));
  EXPECT_EQ(shell.clipboard(), "{入力:名前}様");
}

TEST_F(DesktopCoreTest, AFileEventTellsThePageOnlyOfAChangeMadeElsewhere) {
  start();
  ASSERT_TRUE(app.ListSnippets());
  // Its own save: nothing happens, not even a task.
  ASSERT_TRUE(app.ToggleFavorite("b"));
  core.dataFileTouched();
  EXPECT_TRUE(tasks.close(std::chrono::seconds(5)));
  window.pumpAll();
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{});
}

TEST_F(DesktopCoreTest, AChangeMadeByAnotherWriterIsToldAndTheTrayRedrawn) {
  start();
  ASSERT_TRUE(app.ListSnippets());
  App other{AppEnvironment{.env = orvask::testing::configFolderOnly(dir.path()), .launcher = &shell}};
  ASSERT_TRUE(other.ToggleFavorite("b"));
  core.dataFileTouched();
  std::vector<std::string> did = waitForActions(2);
  std::sort(did.begin(), did.end());
  EXPECT_EQ(did, (std::vector<std::string>{"draw", "tell data-changed"}));
}

// After a move the data file is another file: the watch goes there, or the other window's and
// the other machine's changes to it would never be seen. A move that fails leaves it where it
// was, the collection too.
TEST_F(DesktopCoreTest, TheWatchFollowsTheDataFileWhereAMoveTookItAndOnlyThere) {
  start();
  // The service's spelling of the path, which on some systems is not the test's.
  const std::optional<std::string> old = app.WatchedDataFile();
  ASSERT_TRUE(old);
  const std::string sync = dir.path() + "/Sync";
  std::filesystem::create_directories(sync);
  std::string moveArgs = "[";
  appendJsonString(moveArgs, sync);
  moveArgs += R"(,"move"])";
  const auto watches = [](const std::vector<std::string>& did) {
    std::vector<std::string> out;
    for (const auto& d : did) {
      if (d.starts_with("watch ")) out.push_back(d);
    }
    return out;
  };

  Answered moved;
  int failures = 0;
  for (int nth = 1; nth < 50; ++nth) {
    SCOPED_TRACE("rename " + std::to_string(nth) + " fails");
    fs.failOn(FsOp::Rename, nth, EIO);
    onTask([&] { moved = core.call("MoveDataFolder", moveArgs); });
    fs.clear();
    if (!moved.reply.starts_with(R"({"error")")) break;
    ++failures;
    EXPECT_EQ(watches(toolkit.take()), std::vector<std::string>{});
    EXPECT_EQ(app.WatchedDataFile(), old);
  }
  ASSERT_GT(failures, 0) << "no failure reached the move";
  ASSERT_TRUE(moved.reply.starts_with(R"({"result":)")) << moved.reply;
  ASSERT_TRUE(moved.then);
  onTask(moved.then);
  const std::optional<std::string> next = app.WatchedDataFile();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::filesystem::equivalent(*next, sync + "/snippets.json")) << *next;
  EXPECT_EQ(watches(toolkit.take()), std::vector<std::string>{"watch " + *next});

  // Another window, reading the same location, changes the new file: the event is told.
  App other{AppEnvironment{.env = orvask::testing::configFolderOnly(dir.path()), .launcher = &shell}};
  ASSERT_TRUE(other.ToggleFavorite("b"));
  ASSERT_EQ(other.GetDataFilePath(), *next);
  core.dataFileTouched();
  std::vector<std::string> did = waitForActions(2);
  std::sort(did.begin(), did.end());
  EXPECT_EQ(did, (std::vector<std::string>{"draw", "tell data-changed"}));

  // Calls that move nothing ask for no new watch.
  Answered listed;
  onTask([&] { listed = core.call("ListSnippets", "[]"); });
  EXPECT_EQ(watches(toolkit.take()), std::vector<std::string>{});
}

// A sync engine's conflict copy can arrive while the data file stays as it was (the engine kept
// this machine's version): the folder's entry alone tells the page, any other entry nothing.
TEST_F(DesktopCoreTest, AConflictCopyWrittenBesideTheDataFileTellsThePage) {
  core.folderEntryWritten("snippets (1).json");
  EXPECT_EQ(toolkit.take(), std::vector<std::string>{}) << "nothing is watched yet";
  start();
  const struct {
    const char* name;
    bool tells;
  } cases[] = {
      {"snippets (1).json", true},
      {"snippets.sync-conflict-20250314-050709-ABCDEFG.json", true},
      {"snippets-OFFICE-PC.json", true},
      {"snippets.json", false},
      {"snippets (1).json.tmp", false},
      {"snippets.json.lock", false},
      {"other.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.folderEntryWritten(c.name);
    EXPECT_EQ(toolkit.take(), c.tells ? std::vector<std::string>{"tell data-changed"}
                                      : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvask
