// The GTK 3 + WebKitGTK 4.1 shell: the window, the web view and its app:// scheme, which also
// carries the bridge from the page to the operation table (each call a POST of its arguments,
// the window's own news one question the page keeps open), the clipboard, the file dialogs and
// the error log. Nothing here holds a script value: every JSCValue in this process would start
// a script engine of its own beside the page's.
//
// Threads: GTK and WebKit are touched only on the thread that calls Run (the window's thread).
// startup and every bound call run on threads of their own; what they need of the window they
// hand to the window's thread and wait for. Closing the window stops the main loop, releases
// every waiting task with an error, and Run returns once all tasks have finished, so no task
// outlives the objects it uses.
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/operations.hpp"
#include "app/page_files.hpp"
#include "shell/common/file_names.hpp"
#include "shell/common/tray_menu.hpp"
#include "shell/gtk/input_method.hpp"
#include "shell/gtk/quick_access.hpp"
#include "store/json_writer.hpp"

namespace orvask {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHost = "orvask";
constexpr const char* kStartUri = "app://orvask/";
// A call: POST app://orvask/bridge/<name>, its body the JSON array of arguments, its answer
// {"result": v} or {"error": "text"}, as the devserver's.
constexpr std::string_view kBridgePath = "/bridge/";
// The window's own news: GET app://orvask/events, answered when there is some with
// {"result": ["data-changed", "summon"]} (each name once, in the order they first happened);
// the page asks again at once.
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// Far above any call's arguments (a snippet at most; import files are read by path).
constexpr std::size_t kMaxCallBody = 64u << 20;
// How long a clipboard write waits for the window's thread before it gives up.
constexpr auto kClipboardWait = std::chrono::seconds(5);
// After the window closed, how long running tasks get to finish (a save takes milliseconds).
// Past it the process ends at once without running destructors under them; the data file is
// replaced by rename only, so it is never half-written either way.
constexpr auto kShutdownGrace = std::chrono::seconds(30);

// The data file was changed elsewhere: the page fetches the list again.
constexpr const char* kDataChangedEvent = "data-changed";
// The window was brought up to pick a phrase: the page focuses the search.
constexpr const char* kSummonEvent = "summon";
// How long applying the native preferences waits for the window's thread.
constexpr auto kPreferencesWait = std::chrono::seconds(5);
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

struct GtkShell::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(GtkShell& s) : owner(s) {}

  GtkShell& owner;
  const ShellSettings* settings = nullptr;
  std::thread::id windowThread;

  // --- Window-thread state: read and written only on the window's thread. ---
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // The one file dialog (or its replace question) that is open; a second one is refused.
  bool dialogOpen = false;
  GtkNativeDialog* openDialog = nullptr;
  GtkWidget* openQuestion = nullptr;
  // Bridge requests that wait for their task, by call number (one reference each). A request
  // whose page went away meanwhile (a reload, a crash) is still answered: WebKit drops it.
  std::map<std::uint64_t, WebKitURISchemeRequest*> calls;
  std::uint64_t nextCall = 1;
  // The page's open questions for news (one reference each; one, but for a moment around a
  // reload), and the news that no question has carried yet.
  std::vector<WebKitURISchemeRequest*> listeners;
  std::vector<std::string> untold;

  // --- Shared between threads, guarded by `mu`. ---
  std::mutex mu;
  std::condition_variable cv;  // signalled when `accepting` falls, a task ends or an answer lands
  bool accepting = false;      // the main loop runs and takes work from tasks
  std::size_t runningTasks = 0;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Task> tasks;

  // Serialises whole lines on standard error.
  std::mutex logMu;

  // What the desktop lacks for quick access is no error of the app: it goes out as a notice,
  // one line, apart from the error log.
  void logNotice(std::string_view text) {
    std::string line = "note | ";
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::lock_guard lock(logMu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  bool onWindowThread() const { return std::this_thread::get_id() == windowThread; }

  // Starts `fn` on a thread of its own, counted so that Run can wait for it.
  Status spawn(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (!accepting) return std::unexpected(windowClosed());
    // Join the threads that are done, so that a long session keeps no pile of them.
    std::erase_if(tasks, [](Task& t) {
      if (!t.finished->load(std::memory_order_acquire)) return false;
      t.thread.join();
      return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++runningTasks;
    try {
      tasks.push_back(Task{std::thread([this, fn = std::move(fn), finished] {
                             try {
                               fn();
                             } catch (...) {
                               // A task never takes the process down; its call is answered by
                               // whoever waits for it, or by nobody once the window is gone.
                             }
                             {
                               std::lock_guard done(mu);
                               --runningTasks;
                             }
                             cv.notify_all();
                             finished->store(true, std::memory_order_release);
                           }),
                           finished});
    } catch (const std::system_error& e) {
      --runningTasks;
      return std::unexpected(Error(std::string("cannot start a task: ") + e.what()));
    }
    return {};
  }

  // Runs `fn` on the window's thread later. False when the window is closed (`fn` is dropped).
  bool post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (!accepting) return false;
    }
    using Box = std::pair<std::weak_ptr<Impl>, std::function<void()>>;
    auto* box = new Box(weak_from_this(), std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Box*>(data);
          if (auto self = b->first.lock()) {
            bool live;
            {
              std::lock_guard lock(self->mu);
              live = self->accepting;
            }
            if (live) b->second();
          }
          return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<Box*>(data); });
    return true;
  }

  // From a task: runs `start` on the window's thread and waits until it calls its completion.
  // Empty when the window closed first, or when `timeout` passed (the completion then does
  // nothing, and `start` is skipped if it had not begun).
  template <class T>
  std::optional<T> awaitWindow(std::function<void(std::function<void(T)> done)> start,
                               std::optional<std::chrono::milliseconds> timeout) {
    struct Box {
      std::optional<T> value;
      bool abandoned = false;
    };
    auto box = std::make_shared<Box>();
    auto self = shared_from_this();
    const bool posted = post([self, box, start = std::move(start)] {
      {
        std::lock_guard lock(self->mu);
        if (box->abandoned) return;
      }
      start([self, box](T v) {
        {
          std::lock_guard lock(self->mu);
          if (box->abandoned || box->value) return;
          box->value = std::move(v);
        }
        self->cv.notify_all();
      });
    });
    if (!posted) return std::nullopt;
    std::unique_lock lock(mu);
    auto ready = [&] { return box->value.has_value() || !accepting; };
    if (timeout) {
      cv.wait_for(lock, *timeout, ready);
    } else {
      cv.wait(lock, ready);
    }
    if (!box->value) {
      box->abandoned = true;
      return std::nullopt;
    }
    return std::move(box->value);
  }

  // --- Bridge ---

  // The whole work of one call, on its task: run, encode. `changed`: whether the call changed
  // the collection, so the tray's menu is read again once the page has its answer.
  std::string dispatch(const std::string& op, const std::string& args, bool& changed) {
    if (!settings->bound) return errorReplyJson(op + ": no service is bound");
    const CallReply result = settings->bound->Call(op, args);
    std::string reply = replyJson(result);
    changed = result.changed;
    // A store that could not be opened at start may have been opened by this call.
    if (!watching.load(std::memory_order_acquire)) startWatching();
    return reply;
  }

  // --- Quick access: the global key, activation, the tray and what follows a copy ---

  std::unique_ptr<QuickAccess> quick;  // window thread only; null while the window is not up
  TrayMenuModel trayModel;             // read from tasks, drawn on the window's thread
  // Window thread only.
  bool closeToTray = false;
  std::atomic<AfterCopy> afterCopy{AfterCopy::Nothing};

  // From a task: reads the favourites again and redraws the tray's menu when they changed; tells
  // the page of a change made elsewhere that the reading would otherwise settle unseen.
  void refreshTray() {
    if (!settings->bound) return;
    const auto r = trayModel.refresh(*settings->bound);
    if (r.pageBehind) post([this] { tellPageDataChanged(); });
    if (!r.changed) return;
    post([this] {
      if (quick) quick->setTrayMenu(trayModel.entries());
    });
  }

  void startQuickAccess() {
    QuickAccess::Hooks hooks;
    hooks.summon = [this](guint32 time) { summon(time); };
    hooks.trayActivated = [this](std::size_t index) { onTrayEntry(index); };
    hooks.trayGone = [this] {
      // Hidden to a tray that is gone, the window could not be reached again.
      if (window && !gtk_widget_get_visible(window)) summon(0);
    };
    hooks.log = [this](const std::string& line) { logNotice(line); };
    quick = std::make_unique<QuickAccess>(window, std::move(hooks));
    quick->setTrayMenu(trayModel.entries());
    quick->exportActivation(kAppId);
  }

  // Brings the window up on the desktop in view, in front, with the search box ready.
  void summon(guint32 time) {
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
    tellPage(kSummonEvent);
  }

  // Out of the way: hidden where something can bring it back (the tray, the global key),
  // minimised otherwise, so that it is never lost from reach.
  void hideWindow() {
    if (!window) return;
    if (quick && (quick->trayShown() || quick->keyBound())) {
      gtk_widget_hide(window);
    } else {
      gtk_window_iconify(GTK_WINDOW(window));
    }
  }

  void afterCopied() {
    const AfterCopy mode = afterCopy.load();
    if (mode == AfterCopy::Nothing || !window) return;
    const bool paste = mode == AfterCopy::HideAndPaste && quick && quick->canPaste();
    const bool oursHadFocus = paste && quick->oursHasFocus();
    hideWindow();
    if (paste) quick->pasteIntoPrevious(oursHadFocus);
  }

  void onTrayEntry(std::size_t index) {
    auto started = spawn([this, index] {
      auto action = trayModel.activate(*settings->bound, index);
      if (!action) {
        logNotice("トレイからのコピーに失敗しました: " + action.error().message());
        return;
      }
      post([this, a = *action] {
        switch (a) {
          case TrayMenuModel::Action::Copied:
            tellPageDataChanged();  // the card's use count and last use
            break;
          case TrayMenuModel::Action::Show:
            summon(0);
            break;
          case TrayMenuModel::Action::Quit:
            if (loop) g_main_loop_quit(loop);
            break;
          default:
            break;
        }
      });
    });
    if (!started) logNotice("cannot start the tray's task: " + started.error().message());
  }

  ShellAbilities applyPreferences(const ShellPreferences& prefs) {
    ShellAbilities a;
    afterCopy.store(prefs.afterCopy);
    closeToTray = prefs.closeToTray;
    if (!quick) return a;
    a.session = quick->session();
    a.keyError = quick->setGlobalKey(prefs.globalKey);
    a.globalKey = quick->keyBound();
    a.tray = quick->trayShown();
    a.paste = quick->canPaste();
    return a;
  }

  // --- Watching the data file for changes made elsewhere ---

  // Set once a watch of the data file has been asked for; the monitor itself lives on the
  // window's thread.
  std::atomic<bool> watching{false};
  // A reading for a change made elsewhere is queued or running; events meanwhile fold into it.
  std::atomic<bool> checkQueued{false};
  GFileMonitor* monitor = nullptr;  // window thread only

  // From any thread: watches the data file once the store is open.
  void startWatching() {
    if (!settings->bound) return;
    auto file = settings->bound->WatchedDataFile();
    if (!file || watching.exchange(true)) return;
    post([this, f = std::move(*file)] { watchDataFile(f); });
  }

  void watchDataFile(const std::string& file) {
    // The file itself, moves included: a save by rename, from this window or any other writer,
    // is an event on its name, while the lock file beside it is not.
    GFile* f = g_file_new_for_path(file.c_str());
    monitor = g_file_monitor_file(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(f);
    if (!monitor) return;
    g_file_monitor_set_rate_limit(monitor, 100);
    g_signal_connect(monitor, "changed", G_CALLBACK(onDataFileEvent), this);
  }

  // Every event of the data file, this process's own saves too: the store tells them apart with
  // one stat and no lock, so it is asked here; only a change made elsewhere starts a task.
  static void onDataFileEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->settings->bound->DataChangedElsewhere()) return;
    if (impl->checkQueued.exchange(true)) return;
    auto started = impl->spawn([impl] {
      impl->checkQueued.store(false);
      // The page is told by the tray's reading, which asks the same question first.
      impl->refreshTray();
    });
    if (!started) impl->checkQueued.store(false);
  }

  void tellPageDataChanged() { tellPage(kDataChangedEvent); }

  // Queues `event` for the page (once, however often it happens before the page hears of it)
  // and answers the page's open question, if there is one.
  void tellPage(std::string_view event) {
    if (!view) return;
    if (std::find(untold.begin(), untold.end(), event) == untold.end()) untold.emplace_back(event);
    answerListeners();
  }

  void answerListeners() {
    if (listeners.empty() || untold.empty()) return;
    std::string reply = "{\"result\":[";
    for (const std::string& name : untold) {
      if (reply.back() != '[') reply += ',';
      appendJsonString(reply, name);
    }
    reply += "]}";
    untold.clear();
    std::vector<WebKitURISchemeRequest*> waiting = std::move(listeners);
    listeners.clear();
    for (WebKitURISchemeRequest* request : waiting) {
      respond(request, 200, "OK", kJsonType, reply);
      g_object_unref(request);
    }
  }

  // The page's question for news: answered at once with what it has not heard yet, else held.
  void listen(WebKitURISchemeRequest* request) {
    listeners.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    answerListeners();
  }

  // A new document is in the view: the questions held for the one before it would carry news
  // to nobody, so they are let go unanswered and the news waits for the new page's question.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* impl = static_cast<Impl*>(data);
    for (WebKitURISchemeRequest* request : impl->listeners) g_object_unref(request);
    impl->listeners.clear();
  }

  // The request's body, read whole: the page's argument text.
  static Result<std::string> readBody(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return body;  // no body at all: the operation reports the missing arguments
    char buffer[16384];
    GError* error = nullptr;
    for (;;) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
      if (n <= 0) break;
      if (body.size() + static_cast<std::size_t>(n) > kMaxCallBody) {
        g_object_unref(in);
        return std::unexpected(Error("bridge: the call's arguments are larger than " +
                                     std::to_string(kMaxCallBody >> 20) + " MiB"));
      }
      body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    if (error) {
      std::string why = error->message ? error->message : "unknown error";
      g_error_free(error);
      return std::unexpected(Error("bridge: cannot read the call's arguments: " + why));
    }
    return body;
  }

  // One bound call: `name` is the path's last segment, still percent-encoded.
  void startCall(WebKitURISchemeRequest* request, std::string_view name) {
    const std::string encoded(name);
    gchar* raw = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (!raw || !g_utf8_validate(raw, -1, nullptr)) {
      g_free(raw);
      respond(request, 200, "OK", kJsonType,
              errorReplyJson("bridge: the operation's name in the path is not UTF-8 text without NUL"));
      return;
    }
    std::string op = raw;
    g_free(raw);
    auto args = readBody(request);
    if (!args) {
      respond(request, 200, "OK", kJsonType, errorReplyJson(args.error().message()));
      return;
    }
    const std::uint64_t id = nextCall++;
    calls.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    auto started = spawn([this, id, op = std::move(op), args = std::move(*args)] {
      std::string out;
      bool changed = false;
      try {
        out = dispatch(op, args, changed);
      } catch (const std::exception& e) {
        out = errorReplyJson(std::string("bridge: ") + e.what());
      }
      post([this, id, out = std::move(out)] { answer(id, out); });
      // A few milliseconds at 10,000 snippets: after the answer, never before it.
      if (changed) refreshTray();
    });
    if (!started) answer(id, errorReplyJson("bridge: " + started.error().message()));
  }

  void answer(std::uint64_t id, const std::string& text) {
    auto it = calls.find(id);
    if (it == calls.end()) return;
    WebKitURISchemeRequest* request = it->second;
    calls.erase(it);
    respond(request, 200, "OK", kJsonType, text);
    g_object_unref(request);
  }

  // --- app:// scheme ---

  // Answers with a copy of `body`.
  void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
               std::string_view mimeType, const std::string& body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    respond(request, status, reason, mimeType, bytes);
    g_bytes_unref(bytes);
  }

  // Answers with `body`, which lives as long as the process (an embedded file, a literal).
  void respondStatic(WebKitURISchemeRequest* request, guint status, const char* reason,
                     std::string_view mimeType, std::string_view body) {
    GBytes* bytes = g_bytes_new_static(body.data(), body.size());
    respond(request, status, reason, mimeType, bytes);
    g_bytes_unref(bytes);
  }

  void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
               std::string_view mimeType, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    const gsize size = g_bytes_get_size(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, reason);
    const std::string type(mimeType);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                settings->contentSecurityPolicy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void onAppRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    static constexpr std::string_view kNotFound = "not found\n";
    static constexpr std::string_view kTextType = "text/plain; charset=utf-8";
    const char* rawMethod = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view method = rawMethod ? rawMethod : "GET";
    // Kept percent-encoded: a path is served only when it is exactly an embedded file's path.
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    std::string path;
    bool ours = false;
    if (uri) {
      const char* host = g_uri_get_host(uri);
      ours = host && std::string_view(host) == kHost;
      path = g_uri_get_path(uri);
      g_uri_unref(uri);
    }
    if (ours && path.starts_with(kBridgePath)) {
      const std::string_view name = std::string_view(path).substr(kBridgePath.size());
      if (method != "POST") {
        impl->respond(request, 405, "Method Not Allowed", kJsonType,
                      errorReplyJson("bridge: a call is a POST of its arguments, not a " +
                                     std::string(method)));
      } else if (name.find('/') != std::string_view::npos) {
        impl->respond(request, 404, "Not Found", kJsonType,
                      errorReplyJson("bridge: no call at " + path));
      } else {
        impl->startCall(request, name);
      }
      return;
    }
    if (method != "GET" && method != "HEAD") {
      impl->respondStatic(request, 405, "Method Not Allowed", kTextType, "method not allowed\n");
      return;
    }
    if (ours && path == kEventsPath) {
      impl->listen(request);
      return;
    }
    const PageFile* file =
        ours ? findPageFile(impl->settings->pageFiles, pagePathOf(path.c_str())) : nullptr;
    if (!file) {
      impl->respondStatic(request, 404, "Not Found", kTextType, kNotFound);
      return;
    }
    impl->respondStatic(request, 200, "OK", file->mimeType, file->data);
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
    const bool ok = std::string_view(g_uri_get_scheme(parsed)) == kScheme && host &&
                    std::string_view(host) == kHost && mayNavigateTo(g_uri_get_path(parsed));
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
    webkit_web_view_load_uri(view, kStartUri);
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Only to a tray that is there: otherwise nothing would show the window again.
    if (impl->closeToTray && impl->quick && impl->quick->trayShown()) {
      gtk_widget_hide(impl->window);
      return TRUE;
    }
    if (impl->loop) g_main_loop_quit(impl->loop);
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

  // --- File dialogs ---

  struct DialogRun {
    Impl* impl;
    bool save;
    DialogOptions options;
    std::function<void(Result<std::string>)> done;
  };

  void showDialog(std::unique_ptr<DialogRun> run) {
    const bool save = run->save;
    const DialogOptions& o = run->options;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        o.title.c_str(), GTK_WINDOW(window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "保存(_S)" : "開く(_O)", "キャンセル(_C)");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    for (const FileFilter& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.displayName.c_str());
      gtk_file_filter_add_pattern(filter, f.pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (!o.defaultFolder.empty())
      gtk_file_chooser_set_current_folder(chooser, o.defaultFolder.c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!o.defaultFileName.empty())
        gtk_file_chooser_set_current_name(chooser, o.defaultFileName.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect(native, "response", G_CALLBACK(onDialogResponse), run.release());
    openDialog = GTK_NATIVE_DIALOG(native);
    gtk_native_dialog_show(openDialog);
  }

  static void onDialogResponse(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    Impl* impl = run->impl;
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
        path = name;
        g_free(name);
      }
    }
    impl->openDialog = nullptr;
    g_object_unref(native);
    if (run->save && !path.empty()) {
      std::string withExt = withDefaultExtension(path, run->options.filters);
      if (withExt != path) {
        path = std::move(withExt);
        // The dialog asked about replacing the name as typed; the name we write gets its own
        // question when it exists.
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
          impl->askReplace(std::move(run), path);
          return;
        }
      }
    }
    impl->dialogOpen = false;
    run->done(path);
  }

  void askReplace(std::unique_ptr<DialogRun> run, const std::string& path) {
    gchar* base = g_path_get_basename(path.c_str());
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "「%s」は既にあります。置き換えますか？", base);
    g_free(base);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "キャンセル(_C)", GTK_RESPONSE_CANCEL,
                           "置き換える(_R)", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(question), run->options.title.c_str());
    struct Ask {
      std::unique_ptr<DialogRun> run;
      std::string path;
    };
    auto* ask = new Ask{std::move(run), path};
    g_signal_connect(question, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Ask> a(static_cast<Ask*>(data));
                       Impl* impl = a->run->impl;
                       impl->openQuestion = nullptr;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       if (response == GTK_RESPONSE_ACCEPT) {
                         impl->dialogOpen = false;
                         a->run->done(a->path);
                         return;
                       }
                       // Back to the save dialog, in the same folder with the same name.
                       gchar* dir = g_path_get_dirname(a->path.c_str());
                       gchar* name = g_path_get_basename(a->path.c_str());
                       a->run->options.defaultFolder = dir;
                       a->run->options.defaultFileName = name;
                       g_free(dir);
                       g_free(name);
                       impl->showDialog(std::move(a->run));
                     }),
                     ask);
    openQuestion = question;
    gtk_widget_show_all(question);
  }

  Result<std::string> fileDialog(bool save, const DialogOptions& options) {
    if (onWindowThread()) {
      return std::unexpected(Error("a file dialog cannot wait on the window's own thread"));
    }
    auto result = awaitWindow<Result<std::string>>(
        [this, save, options](std::function<void(Result<std::string>)> done) {
          if (dialogOpen) {
            done(std::unexpected(Error("別のファイル選択ダイアログが開いています")));
            return;
          }
          dialogOpen = true;
          showDialog(std::make_unique<DialogRun>(DialogRun{this, save, options, std::move(done)}));
        },
        std::nullopt);
    if (!result) return std::unexpected(windowClosed());
    return std::move(*result);
  }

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

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context, kScheme, onAppRequest, this, nullptr);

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
    webkit_web_view_set_background_color(view, &rgba);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    // The input method is hosted by the window, not the view (see input_method.cpp): set before
    // the view is realized, so no other context ever gets the view's surface.
    WebKitInputMethodContext* im = newWindowInputMethod(viewWidget);
    webkit_web_view_set_input_method_context(view, im);
    g_object_unref(im);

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
    return {};
  }

  void tearDown() {
    {
      std::lock_guard lock(mu);
      accepting = false;
    }
    cv.notify_all();  // every task waiting for the window gives up now
    quick.reset();
    if (openDialog) {
      gtk_native_dialog_destroy(openDialog);
      openDialog = nullptr;  // its run is left to the process's end
    }
    if (openQuestion) {
      gtk_widget_destroy(openQuestion);
      openQuestion = nullptr;
    }
    // Requests still held are let go unanswered: the page goes with the window.
    for (auto& [id, request] : calls) g_object_unref(request);
    calls.clear();
    for (WebKitURISchemeRequest* request : listeners) g_object_unref(request);
    listeners.clear();
    if (monitor) {
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
      monitor = nullptr;
    }
    // Leave the copied text with a clipboard manager, where one runs.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (window) gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
    if (loop) g_main_loop_unref(loop);
    loop = nullptr;

    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kShutdownGrace, [&] { return runningTasks == 0; })) {
      std::fflush(nullptr);
      _exit(0);
    }
    std::vector<Task> left = std::move(tasks);
    tasks.clear();
    lock.unlock();
    for (Task& t : left) t.thread.join();
    if (context) g_object_unref(context);
    context = nullptr;
  }
};

GtkShell::GtkShell() : impl(std::make_shared<Impl>(*this)) {}

GtkShell::~GtkShell() = default;

Status GtkShell::SetClipboardText(std::string_view text) {
  std::string utf8(text);
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    utf8 = valid;
    g_free(valid);
  }
  auto set = [utf8](std::function<void(bool)> done) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
    done(true);
  };
  if (impl->onWindowThread()) {
    set([](bool) {});
    return {};
  }
  auto done = impl->awaitWindow<bool>(set, kClipboardWait);
  if (!done) {
    bool open;
    {
      std::lock_guard lock(impl->mu);
      open = impl->accepting;
    }
    return std::unexpected(open ? Error("クリップボードが応答しません") : windowClosed());
  }
  return {};
}

ShellAbilities GtkShell::ApplyShellPreferences(const ShellPreferences& prefs) {
  if (impl->onWindowThread()) return impl->applyPreferences(prefs);
  auto applied = impl->awaitWindow<ShellAbilities>(
      [this, prefs](std::function<void(ShellAbilities)> done) {
        done(impl->applyPreferences(prefs));
      },
      kPreferencesWait);
  return applied.value_or(ShellAbilities{});
}

void GtkShell::AfterSnippetCopied() {
  if (impl->afterCopy.load() == AfterCopy::Nothing) return;
  impl->post([self = impl.get()] { self->afterCopied(); });
}

Result<std::string> GtkShell::SaveFileDialog(const DialogOptions& options) {
  return impl->fileDialog(true, options);
}

Result<std::string> GtkShell::OpenFileDialog(const DialogOptions& options) {
  return impl->fileDialog(false, options);
}

void GtkShell::LogError(std::string_view text) {
  std::string line = "ERR | ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(impl->logMu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Status GtkShell::Run(const ShellSettings& settings) {
  {
    std::lock_guard lock(impl->mu);
    if (impl->accepting) return std::unexpected(Error("the shell is already running"));
  }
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
  impl->settings = &settings;
  impl->windowThread = std::this_thread::get_id();
  if (auto built = impl->build(); !built) {
    if (impl->window) gtk_widget_destroy(impl->window);
    if (impl->context) g_object_unref(impl->context);
    impl->window = nullptr;
    impl->view = nullptr;
    impl->context = nullptr;
    return built;
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(impl->mu);
    impl->accepting = true;
  }
  webkit_web_view_load_uri(impl->view, kStartUri);
  gtk_widget_show_all(impl->window);
  gtk_window_present(GTK_WINDOW(impl->window));
  impl->startQuickAccess();
  if (settings.startup) {
    Impl* self = impl.get();
    if (auto s = impl->spawn([self] {
          self->settings->startup(self->owner);
          self->startWatching();
          self->refreshTray();
        });
        !s) {
      LogError("cannot start the start-up task: " + s.error().message());
    }
  }
  g_main_loop_run(impl->loop);
  impl->tearDown();
  impl->settings = nullptr;
  return {};
}

}  // namespace orvask
