// The GTK 3 + WebKitGTK 4.1 window: the web view and its settings, the keys and navigations it
// refuses, the clipboard, and the toolkit's primitives that the desktop core drives (show,
// present, hide, the tray, the paste, the file monitor). The scheme and the dialogs have files
// of their own; what every desktop shell does is in shell/common.
//
// Threads: GTK and WebKit are touched only on the thread that calls Run (the window's thread).
// startup and every bound call run on the task runner's threads; what they need of the window
// they hand to the window's thread and wait for. Closing the window stops the main loop, releases
// every waiting task with an error, and Run returns once all tasks have finished, so no task
// outlives the objects it uses.
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/common/desktop_core.hpp"
#include "shell/common/file_names.hpp"
#include "shell/common/quick_place.hpp"
#include "shell/common/task_runner.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/input_method.hpp"
#include "shell/gtk/quick_access.hpp"

namespace orvask {

namespace {

// How long a clipboard write waits for the window's thread before it gives up.
constexpr auto kClipboardWait = std::chrono::seconds(5);
// After the window closed, how long running tasks get to finish (a save takes milliseconds).
// Past it the process ends at once without running destructors under them; the data file is
// replaced by rename only, so it is never half-written either way.
constexpr auto kShutdownGrace = std::chrono::seconds(30);
// The quick pick: its document (the page's own, which draws the small form for this hash) and its
// size in logical pixels.
constexpr const char* kQuickPickUri = "app://orvask/#quick";
constexpr int kQuickWidth = kQuickPickWidth;
constexpr int kQuickHeight = kQuickPickHeight;
// How long a read of the clipboard waits for its owner (another program, which may hang).
constexpr guint kClipboardReadMs = 300;
#ifdef ORVASK_APP_ID
constexpr const char* kAppId = ORVASK_APP_ID;
#else
constexpr const char* kAppId = "io.github.orvask.Orvask";
#endif

Error windowClosed() { return Error("ウィンドウは閉じられています"); }

// The web process's sandbox binds folders below the user's folders, and refuses to start when
// one of those sits below something that is not a folder (a file where ~/.config should be):
// the page's process would die before the window could show the store's error.
bool sandboxCanStart() {
  for (const char* dir : {g_get_home_dir(), g_get_user_config_dir(), g_get_user_cache_dir(),
                          g_get_user_data_dir(), g_get_user_runtime_dir()}) {
    if (!dir) continue;
    struct stat st;
    if (stat(dir, &st) == 0 ? !S_ISDIR(st.st_mode) : errno == ENOTDIR) return false;
  }
  return true;
}

// The running executable's full path, or "orvask" when the system does not tell.
std::string executablePath() {
  std::string path = "orvask";
  if (gchar* target = g_file_read_link("/proc/self/exe", nullptr)) {
    path = target;
    g_free(target);
  }
  return path;
}

std::string executableName() {
  gchar* base = g_path_get_basename(executablePath().c_str());
  std::string name = base && *base && std::string_view(base) != "/" ? base : "orvask";
  g_free(base);
  return name;
}

std::string noDisplayReason() {
  const char* x = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  std::string reason;
  if ((!x || !*x) && (!wayland || !*wayland)) {
    reason = "no display to open the window on (DISPLAY is not set)";
  } else {
    reason = std::string("cannot open the display \"") + (x && *x ? x : wayland) + "\"";
  }
  return reason + "; on a machine without a display, run it under Xvfb: xvfb-run -a " +
         executablePath();
}

}  // namespace

struct GtkShell::Impl final : std::enable_shared_from_this<Impl>, DesktopWindow {
  explicit Impl(GtkShell& s) : owner(s) {}

  GtkShell& owner;
  const ShellSettings* settings = nullptr;
  // Made by Run on the window's thread, gone with the run.
  std::unique_ptr<TaskRunner> tasks;
  std::unique_ptr<DesktopCore> core;
  std::unique_ptr<AppScheme> scheme;
  std::unique_ptr<GtkFileDialogs> dialogs;

  // --- Window-thread state: read and written only on the window's thread. ---
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The quick pick: a second view of the same web process, in a small window of its own made
  // with the main one and kept loaded while hidden, so that the global key only shows it.
  GtkWidget* quickWindow = nullptr;
  WebKitWebView* quickView = nullptr;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::unique_ptr<QuickAccess> quick;  // null while the window is not up
  GFileMonitor* monitor = nullptr;
  GFileMonitor* folderMonitor = nullptr;  // the data file's folder, for conflict copies

  // Counts the runs, so that work posted in one run never reaches the objects of another.
  std::uint64_t run = 0;

  // The task runner's one primitive: runs `fn` on the window's thread later, unless this shell
  // or its run is gone by then.
  bool invoke(std::function<void()> fn) {
    struct Box {
      std::weak_ptr<Impl> shell;
      std::uint64_t run;
      std::function<void()> work;
    };
    auto* box = new Box{weak_from_this(), run, std::move(fn)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Box*>(data);
          if (auto self = b->shell.lock(); self && self->run == b->run && self->tasks) b->work();
          return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<Box*>(data); });
    return true;
  }

  // What the desktop lacks for quick access is no error of the app: it goes out as a notice.
  static void logNotice(std::string_view text) { writeLogLine("note | ", text); }

  // --- The toolkit's primitives (DesktopWindow), on the window's thread ---

  void tellPage(std::string_view event) override {
    if (scheme && view) scheme->tellPage(event);
  }

  void present(std::uint32_t time) override {
    if (!window) return;
    if (quick) quick->rememberFocus();
    if (!gtk_widget_get_visible(window)) gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    if (quick) {
      quick->moveToCurrentDesktop();
      if (time == 0) time = quick->serverTime();
    }
    gtk_window_present_with_time(GTK_WINDOW(window), time);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // After a copy from the quick pick, it is the quick pick that gets out of the way.
  bool quickShown() const { return quickWindow && gtk_widget_get_visible(quickWindow); }
  void hide() override {
    if (quickShown()) {
      gtk_widget_hide(quickWindow);
    } else if (window) {
      gtk_widget_hide(window);
    }
  }
  void minimise() override {
    if (quickShown()) {
      gtk_widget_hide(quickWindow);
    } else if (window) {
      gtk_window_iconify(GTK_WINDOW(window));
    }
  }

  bool showQuickPick(std::uint32_t time) override {
    if (!quickWindow) return false;
    if (quick) quick->rememberFocus();
    placeQuickPick();
    gtk_widget_show_all(quickWindow);
    if (time == 0 && quick) time = quick->serverTime();
    gtk_window_present_with_time(GTK_WINDOW(quickWindow), time);
    gtk_widget_grab_focus(GTK_WIDGET(quickView));
    return true;
  }

  // Near the pointer, on the pointer's monitor, whole inside that monitor's work area.
  void placeQuickPick() {
    GdkDisplay* display = gtk_widget_get_display(quickWindow);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int px = 0, py = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
    GdkRectangle area{px - kQuickWidth / 2, py, kQuickWidth, kQuickHeight};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    // The toolkit counts in logical pixels already, whatever the monitor's scale; but the web
    // view scales its whole page by the desktop's text scale (the font resolution), and a
    // window of a fixed size would then cut the page's rows and buttons off. The window grows
    // with the text instead.
    const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(quickWindow));
    const int dpi =
        resolution >= 24.0 && resolution <= 960.0 ? static_cast<int>(resolution + 0.5) : 96;
    const ScreenRect r =
        quickPickRect(ScreenPoint{px, py},
                      ScreenRect{area.x, area.y, area.x + area.width, area.y + area.height}, dpi);
    gtk_widget_set_size_request(GTK_WIDGET(quickView), r.width(), r.height());
    gtk_window_resize(GTK_WINDOW(quickWindow), r.width(), r.height());
    gtk_window_move(GTK_WINDOW(quickWindow), r.left, r.top);
  }

  // The page asked to close (Escape, or after a copy): the user goes back where they came from.
  static void onQuickClose(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->quickShown()) return;
    gtk_widget_hide(impl->quickWindow);
    if (impl->quick) impl->quick->giveFocusBack();
  }

  // The user went to another window: the quick pick is done, and the focus stays where they put
  // it. The toolkit also reports a focus-out when the global key's grab starts or ends while the
  // pick is up (no focus moved), so the display is asked where the focus is once that settles.
  guint focusCheck = 0;
  static gboolean onQuickFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->focusCheck) return FALSE;
    impl->focusCheck = g_idle_add(
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<Impl*>(d);
          self->focusCheck = 0;
          const bool stillOurs = self->quick ? self->quick->quickHasFocus() : gtk_window_is_active(GTK_WINDOW(self->quickWindow));
          if (self->quickShown() && !stillOurs) gtk_widget_hide(self->quickWindow);
          return G_SOURCE_REMOVE;
        },
        impl);
    return FALSE;
  }
  void quit() override {
    if (loop) g_main_loop_quit(loop);
  }
  void runLater(std::chrono::milliseconds delay, std::function<void()> work) override {
    struct Box {
      std::weak_ptr<Impl> shell;
      std::uint64_t run;
      std::function<void()> work;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Box*>(data);
          if (auto self = b->shell.lock(); self && self->run == b->run && self->tasks) b->work();
          return G_SOURCE_REMOVE;
        },
        new Box{weak_from_this(), run, std::move(work)},
        [](gpointer data) { delete static_cast<Box*>(data); });
  }

  // The clipboard's text, or nullopt when it holds none or its owner does not answer in time;
  // `done` runs once, whichever comes first.
  void readClipboard(std::function<void(std::optional<std::string>)> done) override {
    struct Read {
      std::function<void(std::optional<std::string>)> done;
      guint timer = 0;
      int refs = 2;  // the request and the timer
      void finish(std::optional<std::string> text) {
        if (!done) return;
        auto d = std::move(done);
        done = nullptr;
        d(std::move(text));
      }
      void release() {
        if (--refs == 0) delete this;
      }
    };
    auto* read = new Read{std::move(done)};
    read->timer = g_timeout_add(kClipboardReadMs, +[](gpointer data) -> gboolean {
      auto* r = static_cast<Read*>(data);
      r->timer = 0;
      r->finish(std::nullopt);
      r->release();
      return G_SOURCE_REMOVE;
    }, read);
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                               +[](GtkClipboard*, const gchar* text, gpointer data) {
                                 auto* r = static_cast<Read*>(data);
                                 if (r->timer) {
                                   g_source_remove(r->timer);
                                   r->timer = 0;
                                   r->release();
                                 }
                                 r->finish(text ? std::optional<std::string>(text) : std::nullopt);
                                 r->release();
                               },
                               read);
  }

  void writeClipboard(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
  }

  void drawTray(const std::vector<TrayEntry>& entries) override {
    if (quick) quick->setTrayMenu(entries);
  }

  void watchDataFile(const std::string& file) override {
    if (!window) return;
    // After a move the old file is only a backup: its events would mean nothing.
    stopWatching();
    // The file itself, moves included: a save by rename, from this window or any other writer,
    // is an event on its name, while the lock file beside it is not.
    GFile* f = g_file_new_for_path(file.c_str());
    monitor = g_file_monitor_file(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    // Its folder too, for the conflict copies a sync engine leaves beside it.
    if (GFile* folder = g_file_get_parent(f)) {
      folderMonitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
      g_object_unref(folder);
    }
    g_object_unref(f);
    if (folderMonitor) g_signal_connect(folderMonitor, "changed", G_CALLBACK(onFolderEvent), this);
    if (!monitor) return;
    g_file_monitor_set_rate_limit(monitor, 100);
    g_signal_connect(monitor, "changed", G_CALLBACK(onDataFileEvent), this);
  }

  // An entry of the folder once it is whole: written and closed, or renamed or moved in under
  // its name (a sync engine writes a temporary and renames it).
  static void onFolderEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                            gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GFile* entry = event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ? file
                   : event == G_FILE_MONITOR_EVENT_MOVED_IN       ? file
                   : event == G_FILE_MONITOR_EVENT_RENAMED        ? other
                                                                  : nullptr;
    if (!entry || !impl->core) return;
    gchar* name = g_file_get_basename(entry);
    if (name) impl->core->folderEntryWritten(name);
    g_free(name);
  }

  void stopWatching() {
    for (GFileMonitor** m : {&monitor, &folderMonitor}) {
      if (!*m) continue;
      g_file_monitor_cancel(*m);
      g_object_unref(*m);
      *m = nullptr;
    }
  }

  // Every event of the data file, this process's own saves too: the core tells them apart.
  static void onDataFileEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->core) impl->core->dataFileTouched();
  }

  std::string session() override { return quick ? quick->session() : ""; }
  std::string setGlobalKey(const std::string& key) override {
    return quick ? quick->setGlobalKey(key) : "";
  }
  bool keyBound() override { return quick && quick->keyBound(); }
  bool trayShown() override { return quick && quick->trayShown(); }
  bool canPaste() override { return quick && quick->canPaste(); }
  std::function<void()> preparePaste(std::size_t caretBack) override {
    if (!canPaste()) return {};
    const bool oursHadFocus = quick->oursHasFocus();
    return [this, oursHadFocus, caretBack] {
      if (quick) quick->pasteIntoPrevious(oursHadFocus, caretBack);
    };
  }

  void startQuickAccess() {
    QuickAccess::Hooks hooks;
    hooks.summon = [this](guint32 time) { core->summon(time); };
    hooks.trayActivated = [this](std::size_t index) { core->trayChosen(index); };
    hooks.trayGone = [this] {
      // Hidden to a tray that is gone, the window could not be reached again.
      if (window && !gtk_widget_get_visible(window)) core->summon(0);
    };
    hooks.log = [](const std::string& line) { logNotice(line); };
    hooks.key = [this](guint32 time) { core->keyPressed(time); };
    quick = std::make_unique<QuickAccess>(window, std::move(hooks));
    quick->setQuickWindow(quickWindow);
    quick->exportActivation(kAppId);
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* impl = static_cast<Impl*>(data);
    if (impl->scheme) impl->scheme->pageCommitted();
  }

  // --- Web view policy ---

  // Whether a navigation to `uri` may load: only the page's own document, and the query or
  // fragment it may carry. Every other file, even one the scheme serves, and any other place
  // would leave the window without the app.
  static bool mayNavigate(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return false;
    const char* host = g_uri_get_host(parsed);
    const bool ok = std::string_view(g_uri_get_scheme(parsed)) == AppScheme::kScheme && host &&
                    std::string_view(host) == AppScheme::kHost && mayNavigateTo(g_uri_get_path(parsed));
    g_uri_unref(parsed);
    return ok;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        if (mayNavigate(webkit_uri_request_get_uri(req))) return FALSE;  // the default: go on
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // No second window, whatever it would show: the app is this one page.
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    return TRUE;  // no menu at all
  }

  // Keys that a browser or the toolkit would take for itself: zoom, reload, print, caret
  // browsing, history, developer tools and the GTK inspector. The page's own shortcuts pass.
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool ctrl = mods & GDK_CONTROL_MASK;
    const bool shift = mods & GDK_SHIFT_MASK;
    const bool alt = mods & GDK_MOD1_MASK;
    switch (key) {
      case GDK_KEY_F5:
      case GDK_KEY_F7:
      case GDK_KEY_F12:
      case GDK_KEY_ZoomIn:
      case GDK_KEY_ZoomOut:
      case GDK_KEY_Back:
      case GDK_KEY_Forward:
      case GDK_KEY_Reload:
        return TRUE;
      default:
        break;
    }
    if (ctrl && shift &&
        (key == GDK_KEY_i || key == GDK_KEY_d || key == GDK_KEY_j || key == GDK_KEY_c)) {
      return TRUE;
    }
    if (ctrl && (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_minus ||
                 key == GDK_KEY_0 || key == GDK_KEY_KP_Add || key == GDK_KEY_KP_Subtract ||
                 key == GDK_KEY_KP_0 || key == GDK_KEY_r || key == GDK_KEY_p || key == GDK_KEY_u)) {
      return TRUE;
    }
    if (alt && (key == GDK_KEY_Left || key == GDK_KEY_Right || key == GDK_KEY_Home)) return TRUE;
    return FALSE;
  }

  // The mouse's back and forward buttons would walk the history.
  static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
    return event->button == 8 || event->button == 9;
  }

  // Ctrl with the wheel would zoom in some setups; the page has nothing to zoom.
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0;
  }

  // The page's process may die (a crash, too little memory); the window would stay blank with
  // no way to reload it, so the page is loaded again, a few times at most.
  int pageRestarts = 0;
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || impl->pageRestarts >= 3) return;
    ++impl->pageRestarts;
    webkit_web_view_load_uri(view, view == impl->quickView ? kQuickPickUri : AppScheme::kStartUri);
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->core && impl->core->closeHides()) return TRUE;
    impl->quit();
    return TRUE;  // Run tears the window down itself
  }

#ifdef ORVASK_WEBDRIVER
  static WebKitWebView* onAutomationWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Orvask");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationWebView), data);
  }
#endif

  // --- Setting up and tearing down ---

  Status build() {
    const std::string exe = executableName();
    gchar* dataDir = g_build_filename(g_get_user_data_dir(), exe.c_str(), nullptr);
    gchar* cacheDir = g_build_filename(g_get_user_cache_dir(), exe.c_str(), nullptr);
    // Local storage (the page's preferences) lives under the data folder, so it outlasts a
    // restart; nothing is shared with any other program's web views.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir, "base-cache-directory", cacheDir, nullptr);
    g_free(dataDir);
    g_free(cacheDir);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!context) return std::unexpected(Error("cannot create the web view's context"));
    // Only the embedded page runs in the view, under a strict policy; the sandbox confines it
    // further, except on the rare setup where it could not start at all.
    webkit_web_context_set_sandbox_enabled(context, sandboxCanStart());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const gchar* languages[] = {"ja", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);

    // Nothing the page shows is ever saved as a download; exports go through the bridge.
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);

    scheme->registerOn(context, *settings);

    bool automation = false;
#ifdef ORVASK_WEBDRIVER
    // Test builds only: WebKitWebDriver starts the program with this variable set.
    automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    webkit_web_context_set_automation_allowed(context, automation);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
#endif

    WebKitSettings* prefs = webkit_settings_new();
    g_object_set(prefs, "enable-developer-extras", FALSE, "enable-caret-browsing", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 "javascript-can-open-windows-automatically", FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
                 FALSE, "enable-write-console-messages-to-stdout", FALSE, "enable-fullscreen",
                 FALSE, nullptr);
    // What the page never uses: it plays no sound or video, draws no GL and never navigates (so
    // a back-forward cache would only hold a second copy of it), and it is not a website that
    // needs the engine's quirks for known sites.
    g_object_set(prefs, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
                 "enable-media-stream", FALSE, "enable-mediasource", FALSE, "enable-page-cache",
                 FALSE, "enable-site-specific-quirks", FALSE, nullptr);
    // One plain document: drawing it without GL compositing shows the first frame in about a
    // sixth of the time where GL is software (measured under Xvfb: 0.5 s against 3 s), and
    // keeps the GL stack out of memory.
    webkit_settings_set_hardware_acceleration_policy(prefs,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* viewWidget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", prefs,
                                "is-controlled-by-automation", automation, nullptr));
    g_object_unref(prefs);
    if (!viewWidget) return std::unexpected(Error("cannot create the web view"));
    view = WEBKIT_WEB_VIEW(viewWidget);

    const Rgba& bg = settings->background;
    // Any alpha but 0 is opaque: the window never shows through.
    const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a == 0 ? 0.0 : 1.0};
    guardView(view, rgba);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings->title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings->width > 0 ? settings->width : 960,
                                settings->height > 0 ? settings->height : 720);
    if (settings->minWidth > 0 || settings->minHeight > 0) {
      GdkGeometry geometry{};
      geometry.min_width = settings->minWidth;
      geometry.min_height = settings->minHeight;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
#ifdef ORVASK_APP_ID
    gtk_window_set_icon_name(GTK_WINDOW(window), ORVASK_APP_ID);
#endif
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* rule = g_strdup_printf("window { background-color: rgb(%u,%u,%u); }", bg.r, bg.g, bg.b);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    g_free(rule);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
    gtk_container_add(GTK_CONTAINER(window), viewWidget);
    // ORVASK_QUICK_PICK=off leaves it out, so that the benchmark can weigh what it costs; the key
    // then brings the main window up.
    if (g_strcmp0(g_getenv("ORVASK_QUICK_PICK"), "off") != 0) buildQuickPick(rgba);
    return {};
  }

  // What every view of ours refuses and how it looks, the input method and a page that reloads
  // after its process died.
  void guardView(WebKitWebView* v, const GdkRGBA& background) {
    webkit_web_view_set_background_color(v, &background);
    g_signal_connect(v, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(v, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(v, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(v, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(v, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // The input method is hosted by the window, not the view (see input_method.cpp): set before
    // the view is realized, so no other context ever gets the view's surface.
    WebKitInputMethodContext* im = newWindowInputMethod(GTK_WIDGET(v));
    webkit_web_view_set_input_method_context(v, im);
    g_object_unref(im);
  }

  // The quick pick's window: no frame, above the others, in no taskbar or pager, its view related
  // to the main one so that both share one web process (and its memory).
  void buildQuickPick(const GdkRGBA& background) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                                "settings", webkit_web_view_get_settings(view), nullptr));
    if (!widget) return;
    quickView = WEBKIT_WEB_VIEW(widget);
    guardView(quickView, background);
    g_signal_connect(quickView, "close", G_CALLBACK(onQuickClose), this);

    quickWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(quickWindow);
    gtk_window_set_title(w, (settings->title + " 検索して貼り付け").c_str());
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_default_size(w, kQuickWidth, kQuickHeight);
    gtk_widget_set_size_request(widget, kQuickWidth, kQuickHeight);
    g_signal_connect(quickWindow, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(quickWindow, "focus-out-event", G_CALLBACK(onQuickFocusOut), this);
    g_signal_connect(quickWindow, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_container_add(GTK_CONTAINER(quickWindow), widget);
  }

  void tearDown() {
    tasks->stop();  // every task waiting for the window gives up now
    quick.reset();
    dialogs->closeAll();
    scheme->closeAll();
    stopWatching();
    // Leave the copied text with a clipboard manager, where one runs.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (focusCheck) g_source_remove(focusCheck);
    focusCheck = 0;
    if (quickWindow) gtk_widget_destroy(quickWindow);
    quickWindow = nullptr;
    quickView = nullptr;
    if (window) gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
    if (loop) g_main_loop_unref(loop);
    loop = nullptr;
    if (!tasks->close(kShutdownGrace)) {
      std::fflush(nullptr);
      _exit(0);
    }
    if (context) g_object_unref(context);
    context = nullptr;
  }
};

GtkShell::GtkShell() : impl_(std::make_shared<Impl>(*this)) {}

GtkShell::~GtkShell() = default;

Status GtkShell::SetClipboardText(std::string_view text) {
  std::string utf8(text);
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    utf8 = valid;
    g_free(valid);
  }
  // Offered as text the way gtk_clipboard_set_text does, and served by us, so that the window
  // hears when a paste fetched it (the caret keys after a paste wait for that).
  struct Held {
    std::string text;
    std::weak_ptr<Impl> owner;
  };
  auto put = [utf8, owner = std::weak_ptr<Impl>(impl_)](std::function<void(bool)> done) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* held = new Held{utf8, owner};
    const gboolean taken = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
          auto* h = static_cast<Held*>(data);
          gtk_selection_data_set_text(selection, h->text.data(), static_cast<gint>(h->text.size()));
          if (auto impl_ = h->owner.lock(); impl_ && impl_->quick) impl_->quick->clipboardServed();
        },
        +[](GtkClipboard*, gpointer data) { delete static_cast<Held*>(data); }, held);
    if (taken) {
      // As gtk_clipboard_set_text does: a clipboard manager keeps the text after we quit.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    } else {
      delete held;
    }
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    done(taken == TRUE);
  };
  Impl* self = impl_.get();
  auto set = [utf8, self, put](std::function<void(bool)> done) {
    if (!self->core || !self->core->wantsClipboardBack()) {
      put(std::move(done));
      return;
    }
    // What the clipboard holds now is read first, for giving it back after the paste.
    self->readClipboard([self, utf8, put, done = std::move(done)](std::optional<std::string> before) {
      put(done);
      if (self->core) self->core->clipboardReplaced(std::move(before), utf8);
    });
  };
  TaskRunner* tasks = impl_->tasks.get();
  if (!tasks) return std::unexpected(windowClosed());
  if (tasks->onWindowThread()) {
    set([](bool) {});
    return {};
  }
  auto done = tasks->await<bool>(set, std::chrono::duration_cast<std::chrono::milliseconds>(kClipboardWait));
  if (!done) {
    return std::unexpected(tasks->open() ? Error("クリップボードが応答しません") : windowClosed());
  }
  if (!*done) return fail("クリップボードを使えませんでした");
  return {};
}

Result<std::string> GtkShell::ClipboardText() {
  TaskRunner* tasks = impl_->tasks.get();
  if (!tasks) return std::unexpected(windowClosed());
  if (tasks->onWindowThread()) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // Asked without blocking the window: the owner of the clipboard may be another program that
  // answers late, and the window must keep serving meanwhile.
  auto read = [](std::function<void(std::string)> done) {
    auto* box = new std::function<void(std::string)>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          auto* finish = static_cast<std::function<void(std::string)>*>(data);
          (*finish)(text ? text : "");
          delete finish;
        },
        box);
  };
  auto text = tasks->await<std::string>(read, std::chrono::duration_cast<std::chrono::milliseconds>(kClipboardWait));
  if (!text) return std::unexpected(tasks->open() ? Error("クリップボードが応答しません") : windowClosed());
  return std::move(*text);
}

ShellAbilities GtkShell::ApplyShellPreferences(const ShellPreferences& prefs) {
  // Before the window there is nothing to apply them to: App applies them again at start-up.
  return impl_->core ? impl_->core->applyPreferences(prefs) : ShellAbilities{};
}

void GtkShell::AfterSnippetCopied(std::size_t caretBack) {
  if (impl_->core) impl_->core->copied(caretBack);
}

Result<std::string> GtkShell::SaveFileDialog(const DialogOptions& options) {
  if (!impl_->dialogs) return std::unexpected(windowClosed());
  return impl_->dialogs->run(true, options);
}

Result<std::string> GtkShell::OpenFileDialog(const DialogOptions& options) {
  if (!impl_->dialogs) return std::unexpected(windowClosed());
  return impl_->dialogs->run(false, options);
}

void GtkShell::LogError(std::string_view text) { writeLogLine("ERR | ", text); }

Status GtkShell::Run(const ShellSettings& settings) {
  if (impl_->tasks) return std::unexpected(Error("the shell is already running"));
#ifndef ORVASK_WEBDRIVER
  // The product offers no remote inspection, whatever the environment says.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
#ifdef ORVASK_APP_ID
  // The window's class and icon carry the app id, so that the launcher entry (StartupWMClass)
  // and the installed icon find this window.
  g_set_prgname(ORVASK_APP_ID);
#endif
  // The page is drawn without GL compositing (see build), so the DMA-BUF renderer has nothing
  // to carry; set up all the same, it costs this process about 5 MiB. A value in the
  // environment wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error(noDisplayReason()));
#ifdef ORVASK_APP_ID
  // Init sets the class from the program name with its first letter capitalised; the launcher
  // entry's StartupWMClass is the id exactly, so the class is set again after init.
  gdk_set_program_class(ORVASK_APP_ID);
#endif
  impl_->settings = &settings;
  ++impl_->run;
  Impl* self = impl_.get();
  impl_->tasks = std::make_unique<TaskRunner>(
      [self](std::function<void()> work) { return self->invoke(std::move(work)); });
  impl_->core = std::make_unique<DesktopCore>(settings.bound, *impl_->tasks, *impl_);
  impl_->scheme = std::make_unique<AppScheme>(*impl_->tasks, *impl_->core);
  impl_->dialogs = std::make_unique<GtkFileDialogs>(*impl_->tasks);
  auto reset = [self] {
    self->dialogs.reset();
    self->scheme.reset();
    self->core.reset();
    self->tasks.reset();
    self->settings = nullptr;
  };
  if (auto built = impl_->build(); !built) {
    if (impl_->quickWindow) gtk_widget_destroy(impl_->quickWindow);
    impl_->quickWindow = nullptr;
    impl_->quickView = nullptr;
    if (impl_->window) gtk_widget_destroy(impl_->window);
    if (impl_->context) g_object_unref(impl_->context);
    impl_->window = nullptr;
    impl_->view = nullptr;
    impl_->context = nullptr;
    impl_->tasks->close(std::chrono::milliseconds::max());
    reset();
    return built;
  }
  impl_->dialogs->setParent(impl_->window);
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_load_uri(impl_->view, AppScheme::kStartUri);
  if (impl_->quickView) webkit_web_view_load_uri(impl_->quickView, kQuickPickUri);
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  impl_->startQuickAccess();
  std::function<void()> startup;
  if (settings.startup) startup = [self] { self->settings->startup(self->owner); };
  impl_->core->start(std::move(startup));
  g_main_loop_run(impl_->loop);
  impl_->tearDown();
  reset();
  return {};
}


}  // namespace orvask
