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
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
  }

  bool tray = false;
  bool paste = false;
  bool quickPick = true;
  std::optional<std::string> clipboard;
  std::vector<std::function<void()>> later;
  std::vector<TrayEntry> drawn;

 private:
  void did(std::string what) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(what));
  }
  std::mutex mu_;
  std::vector<std::string> log_;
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
    shell_.core = &core_;
    std::filesystem::create_directories(dir_.path() + "/orvask");
    writeFile(dataPath_, R"({"version":1,"snippets":[
      {"id":"a","title":"A","body":"本文A","favorite":true,"order":0,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"b","title":"B","body":"本文B","order":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  }

  // Starts the core as a shell would once its window is up, and lets startup's work land.
  void start() {
    core_.start([this] { app_.startup(shell_); });
    ASSERT_TRUE(
        window_.pumpUntil([&] { return !toolkit_.drawn.empty() && toolkit_.drawn[0].id == "a"; }));
    window_.pumpAll();
    toolkit_.take();
  }

  // Runs `work` on a task, as the shells run calls, and pumps the window until it ended.
  void onTask(std::function<void()> work) {
    std::promise<void> ended;
    ASSERT_TRUE(tasks_.spawn([&] {
      work();
      ended.set_value();
    }));
    auto f = ended.get_future();
    ASSERT_TRUE(window_.pumpUntil(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    window_.pumpAll();
  }

  // What the toolkit was asked to do, once at least `n` things (or a few seconds passed).
  std::vector<std::string> waitForActions(std::size_t n) {
    std::vector<std::string> did;
    window_.pumpUntil([&] {
      for (auto& d : toolkit_.take()) did.push_back(d);
      return did.size() >= n;
    });
    return did;
  }

  TempDir dir_;
  std::string dataPath_ = dir_.path() + "/orvask/snippets.json";
  FaultyFileSystem fs_;
  CoreShell shell_;
  App app_{AppEnvironment{.env = orvask::testing::configFolderOnly(dir_.path()),
                          .platform = Platform{.fs = &fs_},
                          .launcher = &shell_}};
  FakeWindowThread window_;
  TaskRunner tasks_{[this](std::function<void()> w) { return window_.post(std::move(w)); }};
  FakeToolkit toolkit_;
  DesktopCore core_{&app_, tasks_, toolkit_};
};

TEST_F(DesktopCoreTest, StartupWatchesTheDataFileAndDrawsTheFavourites) {
  core_.start([this] { app_.startup(shell_); });
  ASSERT_TRUE(
      window_.pumpUntil([&] { return !toolkit_.drawn.empty() && toolkit_.drawn[0].id == "a"; }));
  window_.pumpAll();
  const auto did = toolkit_.take();
  EXPECT_EQ(did.front(), "draw") << "the empty menu at once, before the store opens";
  ASSERT_TRUE(app_.WatchedDataFile());
  EXPECT_NE(std::find(did.begin(), did.end(), "watch " + *app_.WatchedDataFile()), did.end());
}

TEST_F(DesktopCoreTest, ACallAnswersFirstAndReadsTheTrayAfterOnlyWhenItChangedTheCollection) {
  start();
  Answered listed, toggled;
  onTask([&] { listed = core_.call("ListSnippets", "[]"); });
  EXPECT_TRUE(listed.reply.starts_with(R"({"result":[)"));
  EXPECT_FALSE(listed.then) << "a reading changes nothing";

  onTask([&] { toggled = core_.call("ToggleFavorite", R"(["b"])"); });
  EXPECT_TRUE(toggled.reply.starts_with(R"({"result":{"id":"b")")) << toggled.reply;
  EXPECT_EQ(toolkit_.drawn.size(), 5u) << "not redrawn before the answer";
  ASSERT_TRUE(toggled.then);
  onTask(toggled.then);
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{"draw"});
  EXPECT_EQ(toolkit_.drawn[1].id, "b");

  Answered failed;
  onTask([&] { failed = core_.call("ToggleFavorite", R"(["missing"])"); });
  EXPECT_EQ(failed.reply, R"({"error":"対象の定型文が見つかりません"})");
  EXPECT_FALSE(failed.then);

  DesktopCore unbound{nullptr, tasks_, toolkit_};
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
    toolkit_.tray = c.tray;
    toolkit_.paste = c.paste;
    ShellPreferences prefs;
    prefs.afterCopy = c.afterCopy == std::string("none")   ? AfterCopy::Nothing
                      : c.afterCopy == std::string("hide") ? AfterCopy::Hide
                                                           : AfterCopy::HideAndPaste;
    core_.applyPreferences(prefs);
    core_.copied();
    window_.pumpAll();
    EXPECT_EQ(toolkit_.take(), c.want);
  }
}

TEST_F(DesktopCoreTest, ThePreferencesBecomeWhatTheWindowCanDoAndCloseHidesOnlyToATray) {
  start();
  std::optional<ShellAbilities> got;
  toolkit_.tray = true;
  toolkit_.paste = true;
  onTask([&] { got = core_.applyPreferences({.globalKey = "<Ctrl>taken", .closeToTray = true}); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->session, "x11");
  EXPECT_EQ(got->keyError, "taken");
  EXPECT_FALSE(got->globalKey);
  EXPECT_TRUE(got->tray);
  EXPECT_TRUE(got->paste);
  EXPECT_TRUE(core_.closeHides());
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{"hide"});
  toolkit_.tray = false;
  EXPECT_FALSE(core_.closeHides()) << "nothing would show the window again";
  got = core_.applyPreferences({.globalKey = "<Ctrl>space", .closeToTray = false});
  EXPECT_TRUE(got->globalKey);
  EXPECT_EQ(got->keyError, "");
  toolkit_.tray = true;
  EXPECT_FALSE(core_.closeHides());
}

TEST_F(DesktopCoreTest, TrayEntriesCopyShowAndQuitAndAFailedCopyTellsThePageNothing) {
  start();
  const std::size_t n = core_.trayEntries().size();
  core_.trayChosen(0);  // the favourite a
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"tell data-changed"});
  EXPECT_EQ(shell_.clipboard(), "本文A");
  EXPECT_EQ(app_.ListSnippets()->at(0).UseCount, 1);
  core_.trayChosen(n - 2);
  EXPECT_EQ(waitForActions(2), (std::vector<std::string>{"present", "tell summon"}));
  core_.trayChosen(n - 1);
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"quit"});

  ASSERT_TRUE(app_.DeleteSnippet("a"));
  core_.trayChosen(0);
  // The failed copy goes to the error log only; the tasks end before the runner closes.
  EXPECT_TRUE(tasks_.close(std::chrono::seconds(5)));
  window_.pumpAll();
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{});
}

// The global key opens the quick pick unless the preferences ask for the main window; a toolkit
// without one brings the main window up. The tray's 検索して貼り付け opens it whatever the key does.
TEST_F(DesktopCoreTest, TheKeyAndTheTrayOpenTheQuickPickOrTheMainWindowAsAsked) {
  start();
  const std::vector<std::string> main = {"present", "tell summon"};
  core_.keyPressed();
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{"quick pick"});
  ASSERT_EQ(core_.applyPreferences({.keyOpensQuickPick = false}).globalKey, false);
  core_.keyPressed();
  EXPECT_EQ(toolkit_.take(), main);
  const std::size_t n = core_.trayEntries().size();
  ASSERT_EQ(core_.trayEntries()[n - 3].label, "検索して貼り付け");
  core_.trayChosen(n - 3);
  EXPECT_EQ(waitForActions(1), std::vector<std::string>{"quick pick"});
  toolkit_.quickPick = false;
  (void)core_.applyPreferences({});
  core_.keyPressed();
  EXPECT_EQ(toolkit_.take(), main);
}

// After a paste the old text goes back, once the target had time to read it; not when the user
// (or a later copy) put something else there meanwhile, not without the preference or a paste.
TEST_F(DesktopCoreTest, TheClipboardIsGivenBackAfterAPasteOnlyIfItStillHoldsTheCopy) {
  start();
  toolkit_.paste = true;
  struct Case {
    const char* name;
    bool restore;
    AfterCopy mode;
    std::function<void()> meanwhile;
    bool givenBack;
  };
  const std::vector<Case> cases = {
      {"unchanged", true, AfterCopy::HideAndPaste, [] {}, true},
      {"the user copied something else", true, AfterCopy::HideAndPaste,
       [&] { toolkit_.clipboard = "他のテキスト"; }, false},
      {"a later copy", true, AfterCopy::HideAndPaste,
       [&] {
         core_.clipboardReplaced("本文", "本文B");
         toolkit_.clipboard = "本文B";
       },
       false},
      {"the preference off", false, AfterCopy::HideAndPaste, [] {}, false},
      {"hidden, not pasted", true, AfterCopy::Hide, [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)core_.applyPreferences({.afterCopy = c.mode, .restoreClipboard = c.restore});
    EXPECT_EQ(core_.wantsClipboardBack(), c.restore && c.mode == AfterCopy::HideAndPaste);
    toolkit_.clipboard = "本文";
    core_.clipboardReplaced("元のテキスト", "本文");
    core_.copied();
    window_.pumpAll();
    toolkit_.take();
    c.meanwhile();
    for (auto& work : std::exchange(toolkit_.later, {})) work();
    const bool back = toolkit_.clipboard == "元のテキスト";
    EXPECT_EQ(back, c.givenBack);
    toolkit_.take();
  }
  // Two pastes within the delay: the second found the first's text, yet what comes back after
  // both is the user's own.
  (void)core_.applyPreferences({.afterCopy = AfterCopy::HideAndPaste, .restoreClipboard = true});
  toolkit_.clipboard = "元のテキスト";
  for (const char* body : {"本文", "本文B"}) {
    core_.clipboardReplaced(toolkit_.clipboard, body);
    toolkit_.clipboard = body;
    core_.copied();
    window_.pumpAll();
    toolkit_.take();
  }
  for (auto& work : std::exchange(toolkit_.later, {})) work();
  EXPECT_EQ(toolkit_.clipboard, "元のテキスト");
  // A clipboard that held no text before (or did not answer in time): nothing to give back.
  (void)core_.applyPreferences({.afterCopy = AfterCopy::HideAndPaste, .restoreClipboard = true});
  toolkit_.clipboard = "本文";
  core_.clipboardReplaced(std::nullopt, "本文");
  core_.copied();
  window_.pumpAll();
  EXPECT_TRUE(toolkit_.later.empty());
}

TEST_F(DesktopCoreTest, PlaceholdersFillInAndTheCaretMarkReachesThePaste) {
  writeFile(dataPath_, R"({"version":1,"snippets":[
      {"id":"ask","title":"A","body":"{入力:名前}様","favorite":true,"order":0,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"mark","title":"B","body":"前{カーソル}後です","favorite":true,"order":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  core_.start([this] { app_.startup(shell_); });
  ASSERT_TRUE(
      window_.pumpUntil([&] { return !toolkit_.drawn.empty() && toolkit_.drawn[0].id == "ask"; }));
  window_.pumpAll();
  toolkit_.take();

  // A favourite with a fill-in field brings the page up to ask; nothing is copied or counted.
  core_.trayChosen(0);
  EXPECT_EQ(waitForActions(2), (std::vector<std::string>{"present", "tell fill-in:ask"}));
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  EXPECT_EQ(app_.ListSnippets()->at(0).UseCount, 0);

  toolkit_.paste = toolkit_.tray = true;
  ASSERT_TRUE(app_.SetShellPreferences({.afterCopy = AfterCopy::HideAndPaste}));
  core_.applyPreferences({.afterCopy = AfterCopy::HideAndPaste});
  core_.trayChosen(1);
  EXPECT_EQ(waitForActions(4), (std::vector<std::string>{"prepare paste", "hide", "paste, left 3", "tell data-changed"}));
  EXPECT_EQ(shell_.clipboard(), "前後です");

  // Turned off, the body goes as stored, the mark with it, and the tray copies at once.
  ASSERT_TRUE(app_.SetShellPreferences(
      {.afterCopy = AfterCopy::HideAndPaste, .expandPlaceholders = false}));
  core_.trayChosen(0);
  EXPECT_EQ(waitForActions(4), (std::vector<std::string>{"prepare paste", "hide", "paste", "tell data-changed"}));
  EXPECT_EQ(shell_.clipboard(), "{入力:名前}様");
}

TEST_F(DesktopCoreTest, AFileEventTellsThePageOnlyOfAChangeMadeElsewhere) {
  start();
  ASSERT_TRUE(app_.ListSnippets());
  // Its own save: nothing happens, not even a task.
  ASSERT_TRUE(app_.ToggleFavorite("b"));
  core_.dataFileTouched();
  EXPECT_TRUE(tasks_.close(std::chrono::seconds(5)));
  window_.pumpAll();
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{});
}

TEST_F(DesktopCoreTest, AChangeMadeByAnotherWriterIsToldAndTheTrayRedrawn) {
  start();
  ASSERT_TRUE(app_.ListSnippets());
  App other{
      AppEnvironment{.env = orvask::testing::configFolderOnly(dir_.path()), .launcher = &shell_}};
  ASSERT_TRUE(other.ToggleFavorite("b"));
  core_.dataFileTouched();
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
  const std::optional<std::string> old = app_.WatchedDataFile();
  ASSERT_TRUE(old);
  const std::string sync = dir_.path() + "/Sync";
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
    fs_.failOn(FsOp::Rename, nth, EIO);
    onTask([&] { moved = core_.call("MoveDataFolder", moveArgs); });
    fs_.clear();
    if (!moved.reply.starts_with(R"({"error")")) break;
    ++failures;
    EXPECT_EQ(watches(toolkit_.take()), std::vector<std::string>{});
    EXPECT_EQ(app_.WatchedDataFile(), old);
  }
  ASSERT_GT(failures, 0) << "no failure reached the move";
  ASSERT_TRUE(moved.reply.starts_with(R"({"result":)")) << moved.reply;
  ASSERT_TRUE(moved.then);
  onTask(moved.then);
  const std::optional<std::string> next = app_.WatchedDataFile();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::filesystem::equivalent(*next, sync + "/snippets.json")) << *next;
  EXPECT_EQ(watches(toolkit_.take()), std::vector<std::string>{"watch " + *next});

  // Another window, reading the same location, changes the new file: the event is told.
  App other{
      AppEnvironment{.env = orvask::testing::configFolderOnly(dir_.path()), .launcher = &shell_}};
  ASSERT_TRUE(other.ToggleFavorite("b"));
  ASSERT_EQ(other.GetDataFilePath(), *next);
  core_.dataFileTouched();
  std::vector<std::string> did = waitForActions(2);
  std::sort(did.begin(), did.end());
  EXPECT_EQ(did, (std::vector<std::string>{"draw", "tell data-changed"}));

  // Calls that move nothing ask for no new watch.
  Answered listed;
  onTask([&] { listed = core_.call("ListSnippets", "[]"); });
  EXPECT_EQ(watches(toolkit_.take()), std::vector<std::string>{});
}

// A sync engine's conflict copy can arrive while the data file stays as it was (the engine kept
// this machine's version): the folder's entry alone tells the page, any other entry nothing.
TEST_F(DesktopCoreTest, AConflictCopyWrittenBesideTheDataFileTellsThePage) {
  core_.folderEntryWritten("snippets (1).json");
  EXPECT_EQ(toolkit_.take(), std::vector<std::string>{}) << "nothing is watched yet";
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
    core_.folderEntryWritten(c.name);
    EXPECT_EQ(toolkit_.take(),
              c.tells ? std::vector<std::string>{"tell data-changed"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvask
