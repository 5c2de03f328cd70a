// The Win32 window: the runtime check and its download offer, a centred per-monitor-DPI window in
// the page's colour with a title bar that follows the system's light or dark mode, the WebView2
// control through its adapter, and the bridge between the page's web messages and the App.
//
// Threads: the window and the control are touched only on the thread that calls Run. startup and
// every bound call run on the task runner's threads; what they need of the window they post to
// its thread as a message carrying the work. Closing the window ends the message loop; Run then
// releases every waiting task, waits for the calls in flight and returns.
//
// The window implements the desktop core's primitives (shell/common): the global key as a system
// hot key of the window, the icon in the notification area with the favourites' menu, the paste
// into the window that was in front, a timer that asks whether someone else changed the data
// file, the quick pick and the clipboard read and written for giving its text back. What those do
// in the app is the core's.
//
// The quick pick is a small tool window of its own, made hidden once the main view is ready, with
// a second control in the main one's environment: one browser process and one storage for both,
// and its page stays loaded while hidden, so that the key only places and shows it.
#include "shell/win32/win32_shell.hpp"

#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "base/json_writer.hpp"
#include "base/win32_text.hpp"
#include "shell/common/desktop_core.hpp"
#include "shell/common/quick_place.hpp"
#include "shell/common/task_runner.hpp"
#include "shell/common/tray_menu.hpp"
#include "shell/win32/call_bridge.hpp"
#include "shell/win32/clipboard_text.hpp"
#include "shell/win32/folder_watch.hpp"
#include "shell/win32/host_rules.hpp"
#include "shell/win32/local_folder_win32.hpp"
#include "shell/win32/paste_win32.hpp"
#include "shell/win32/quick_access_win32.hpp"
#include "shell/win32/running_mark_win32.hpp"
#include "shell/win32/tray_menu_win32.hpp"
#include "shell/win32/user_data_folder_win32.hpp"
#include "shell/win32/webview2_adapter.hpp"

namespace orvask {

namespace {

constexpr wchar_t kWindowClass[] = L"OrvaskWindow";
constexpr wchar_t kQuickPickClass[] = L"OrvaskQuickPick";
constexpr UINT kRunWork = WM_APP + 1;      // lParam: a std::function<void()>* to run and delete
constexpr UINT_PTR kWatchTimer = 1;
// The timers of work to run later (runLater) take ids from here on.
constexpr UINT_PTR kFirstLaterTimer = 100;
// The quick pick's page: the page's own document, which draws the small form for this hash.
constexpr std::string_view kQuickPickHash = "#quick";
// How often the store is asked whether someone else changed the data file: one stat, and a
// change shows within a second.
constexpr UINT kWatchIntervalMs = 800;
// Where the runtime's own installer is offered, for a machine that lacks it.
constexpr wchar_t kRuntimeDownloadUrl[] = L"https://go.microsoft.com/fwlink/p/?LinkId=2124703";
// After the window closed, how long running calls get to finish (a save takes milliseconds).
// Past it the process ends under them; the data file is replaced by rename only, so it is never
// half-written either way.
constexpr auto kShutdownGrace = std::chrono::seconds(30);

Error windowClosed() { return Error("ウィンドウは閉じられています"); }

// An entry point of a loaded library, as the type it has (GetProcAddress knows none).
template <class F>
F procAddress(HMODULE module, const char* name) {
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

std::wstring folderOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut);
}

// The loader beside the executable, by its full path: never one found along the search path.
Result<WebView2Functions> loadWebView2Loader() {
  const std::wstring path = folderOf(runningExecutablePath()) + L"\\WebView2Loader.dll";
  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return std::unexpected(win32::lastError("cannot load", win32::narrow(path)));
  WebView2Functions f;
  f.createEnvironment =
      procAddress<decltype(f.createEnvironment)>(dll, "CreateCoreWebView2EnvironmentWithOptions");
  f.availableVersion = procAddress<decltype(f.availableVersion)>(
      dll, "GetAvailableCoreWebView2BrowserVersionString");
  f.compareVersions = procAddress<decltype(f.compareVersions)>(dll, "CompareBrowserVersions");
  if (!f.createEnvironment || !f.availableVersion || !f.compareVersions) {
    return std::unexpected(Error(win32::narrow(path) + " lacks the web view's entry points"));
  }
  return f;  // stays loaded for the process's life
}

// Whether a runtime of at least the floor version is installed.
bool runtimeIsUsable(const WebView2Functions& f) {
  LPWSTR version = nullptr;
  const HRESULT hr = f.availableVersion(nullptr, &version);
  if (FAILED(hr) || !version) {
    CoTaskMemFree(version);
    return false;
  }
  int order = -1;
  const std::wstring floor = win32::widen(kWebViewRuntimeFloor);
  const HRESULT cmp = f.compareVersions(version, floor.c_str(), &order);
  CoTaskMemFree(version);
  return SUCCEEDED(cmp) && order >= 0;
}

// Asks whether to fetch the runtime; yes opens its download page in the user's browser. The run
// fails either way: the window cannot open without it.
Error offerRuntimeDownload() {
  const std::wstring text = win32::widen(
      "Orvask を使うには Microsoft Edge WebView2 ランタイム (" + std::string(kWebViewRuntimeFloor) +
      " 以降) が必要ですが、このコンピューターには見つかりませんでした。\n\n"
      "ダウンロードページを開きますか？ インストールが終わったら、Orvask "
      "をもう一度起動してください。");
  const int answer =
      MessageBoxW(nullptr, text.c_str(), L"Orvask", MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND);
  if (answer == IDYES) {
    ShellExecuteW(nullptr, L"open", kRuntimeDownloadUrl, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return Error("WebView2 runtime not installed");
}

// Per-monitor awareness (version 2, else system awareness) for systems where the manifest's
// setting did not take; once set, a second setting is refused and harmless.
void declareDpiAwareness() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = procAddress<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
    if (set(reinterpret_cast<HANDLE>(-4)) || set(reinterpret_cast<HANDLE>(-2))) return;
  }
  SetProcessDPIAware();
}

UINT dpiOfWindow(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = procAddress<GetDpi>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (get && window) {
    if (UINT dpi = get(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT dpiOfMonitor(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (auto get = procAddress<GetDpi>(shcore, "GetDpiForMonitor")) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get(monitor, 0 /* effective */, &x, &y)) && x > 0) return x;
  }
  return dpiOfWindow(nullptr);
}

int scaled(int size, UINT dpi) { return MulDiv(size, static_cast<int>(dpi), 96); }

// The title bar follows the apps' light or dark mode of the system.
void applyTitleBarTheme(HWND window) {
  DWORD light = 1, size = sizeof(light);
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    light = 1;
  }
  const BOOL dark = light == 0;
  // 20 is DWMWA_USE_IMMERSIVE_DARK_MODE; builds of Windows 10 before 20H1 knew it as 19.
  if (FAILED(DwmSetWindowAttribute(window, 20, &dark, sizeof(dark)))) {
    DwmSetWindowAttribute(window, 19, &dark, sizeof(dark));
  }
}

}  // namespace

struct Win32Shell::Impl final : DesktopWindow {
  explicit Impl(Win32Shell& s, std::unique_ptr<DesktopServices> d)
      : owner(s), services(std::move(d)) {}

  Win32Shell& owner;
  std::unique_ptr<DesktopServices> services;
  const ShellSettings* settings = nullptr;
  HWND window = nullptr;  // window thread; also read by post under `postMu`
  std::unique_ptr<WebViewHost> view;
  // Made by Run once the window is there, gone with the run.
  std::unique_ptr<TaskRunner> tasks;
  std::unique_ptr<DesktopCore> core;
  std::unique_ptr<CallBridge> bridge;
  bool viewReady = false;
  std::optional<Error> failure;  // why the view could not be set up

  std::mutex postMu;  // guards `window` against posting while it goes
  bool windowAlive = false;

  // --- The toolkit's primitives (DesktopWindow), on the window's thread ---

  // What the page is told comes as a web message beside the calls' answers (which carry an id).
  void tellPage(std::string_view event) override {
    if (!view || !viewReady) return;
    std::string json = "{\"event\":";
    appendJsonString(json, event);
    json += '}';
    view->postJson(json);
  }

  // Whether `w` is one of our windows or inside one: never a window to paste into.
  bool ours(HWND w) const {
    if (!w) return false;
    HWND root = GetAncestor(w, GA_ROOT);
    return w == window || root == window ||
           (quickWindow && (w == quickWindow || root == quickWindow));
  }

  // Brings the window up in front with the search box ready, remembering what was in front.
  void present(std::uint32_t) override {
    if (!window) return;
    HWND front = GetForegroundWindow();
    if (front && !ours(front)) previous = front;
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    if (view && viewReady) view->focus();
  }

  // After a copy from the quick pick, it is the quick pick that gets out of the way.
  void hide() override {
    if (quickOpen) {
      hideQuickPick(true);
    } else if (window) {
      ShowWindow(window, SW_HIDE);
    }
  }
  void minimise() override {
    if (quickOpen) {
      hideQuickPick(true);
    } else if (window) {
      ShowWindow(window, SW_MINIMIZE);
    }
  }
  void quit() override {
    if (window) DestroyWindow(window);
  }
  // The menu is drawn from the core's entries when it is asked for.
  void drawTray(const std::vector<TrayEntry>&) override {}
  // The store is asked on a timer: one stat, and a change shows within a second. The service
  // answers for the file it uses now, so after a move the timer needs nothing new; the folder's
  // watch, for the conflict copies beside the file, moves with it.
  void watchDataFile(const std::string& file) override {
    if (!window) return;
    SetTimer(window, kWatchTimer, kWatchIntervalMs, nullptr);
    folderWatch.reset();
    auto written = [this](std::string name) {
      post([this, name = std::move(name)] {
        if (core) core->folderEntryWritten(name);
      });
    };
    folderWatch = std::make_unique<FolderWatch>(file, written);
  }
  std::unique_ptr<FolderWatch> folderWatch;  // window thread
  std::string session() override { return window ? "windows" : ""; }
  std::string setGlobalKey(const std::string& text) override { return quick.setGlobalKey(text); }
  bool keyBound() override { return quick.keyBound(); }
  bool trayShown() override { return quick.trayShown(); }
  bool canPaste() override { return window != nullptr; }

  // Near the pointer, in front of everything, its search box focused. The window that was in
  // front is remembered: Escape gives the focus back to it and a paste goes there.
  bool showQuickPick(std::uint32_t) override {
    HWND front = std::exchange(quickFromMenu, nullptr);
    if (!quickWindow || !quickView || !quickReady) return false;
    if (!front) front = GetForegroundWindow();
    // From the tray's menu, our hidden window has the foreground (the menu needs it): the user
    // came from the window in front before the menu.
    if (front == window && !IsWindowVisible(window)) front = previous;
    // Pressed again while it is up, it keeps the window it came from.
    if (!(quickOpen && ours(front))) quickCameFrom = front;
    placeQuickPick();
    quickOpen = true;
    ShowWindow(quickWindow, SW_SHOW);
    quickView->parentMoved();
    // Shown after its window: a control made visible under a hidden window may paint nothing.
    // Becoming visible is also what makes the page start afresh (an empty box, the list read
    // again), as it does on every desktop.
    quickView->setVisible(true);
    SetForegroundWindow(quickWindow);
    quickView->focus();
    return true;
  }

  // On the pointer's monitor, whole inside its work area, at that monitor's scale.
  void placeQuickPick() {
    POINT at{};
    GetCursorPos(&at);
    HMONITOR monitor = MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    RECT area{};
    if (GetMonitorInfoW(monitor, &mi)) area = mi.rcWork;
    const ScreenRect r = quickPickRect(ScreenPoint{at.x, at.y},
                                       ScreenRect{area.left, area.top, area.right, area.bottom},
                                       static_cast<int>(dpiOfMonitor(monitor)));
    SetWindowPos(quickWindow, HWND_TOPMOST, r.left, r.top, r.width(), r.height(), SWP_NOACTIVATE);
    resizeQuickView();
  }

  // Puts the quick pick away; `giveFocusBack` hands the foreground back to the window the user
  // came from (Escape, a copy), which a click elsewhere does not want.
  void hideQuickPick(bool giveFocusBack) {
    if (!quickOpen) return;
    quickOpen = false;  // first: hiding deactivates it, which comes back here
    const HWND back = quickCameFrom;
    ShowWindow(quickWindow, SW_HIDE);
    if (quickView) quickView->setVisible(false);
    if (giveFocusBack && back && IsWindow(back) && IsWindowVisible(back)) SetForegroundWindow(back);
  }

  void resizeQuickView() {
    if (quickReady) fitView(quickWindow, quickView.get());
  }

  // --- The clipboard given back after a paste, window thread only ---
  std::map<UINT_PTR, std::function<void()>> later;  // by timer id
  UINT_PTR nextLater = kFirstLaterTimer;

  void runLater(std::chrono::milliseconds delay, std::function<void()> work) override {
    if (!window) return;
    const UINT_PTR id = nextLater++;
    if (!SetTimer(window, id, static_cast<UINT>(delay.count()), nullptr)) return;
    later[id] = std::move(work);
  }
  bool runLaterTimer(UINT_PTR id) {
    auto found = later.find(id);
    if (found == later.end()) return false;
    KillTimer(window, id);
    auto work = std::move(found->second);
    later.erase(found);
    if (work) work();
    return true;
  }
  // As it is there, CR LF included, so that it compares with what a copy put (clipboardPut).
  void readClipboard(std::function<void(std::optional<std::string>)> done) override {
    auto text = services->ClipboardText();
    done(text && !text->empty() ? std::optional<std::string>(std::move(*text)) : std::nullopt);
  }
  void writeClipboard(const std::string& text) override {
    if (auto set = services->SetClipboardText(text); !set) {
      writeLogLine("ERR | ", "cannot give the clipboard's text back: " + set.error().message());
    }
  }

  // --- Window thread only ---
  QuickAccessWin32 quick;
  HWND previous = nullptr;  // what had the foreground before the window was called up
  // The quick pick: its window, its view and the bridge that answers its page.
  HWND quickWindow = nullptr;
  std::unique_ptr<WebViewHost> quickView;
  std::unique_ptr<CallBridge> quickBridge;
  bool quickReady = false;
  bool quickOpen = false;        // shown, and not yet put away
  HWND quickCameFrom = nullptr;  // what had the foreground before it showed
  HWND quickFromMenu = nullptr;  // what was in front before the tray's menu that asked for it
  UINT quitForSetup = 0;  // the installer's request to end, even when closing goes to the tray

  // The icon's menu, drawn from the core's entries when it is asked for; the entry chosen, if any.
  void showTrayMenu() {
    if (!core) return;
    const std::vector<TrayEntry> entries = core->trayEntries();
    HMENU menu = buildTrayMenu(entries);
    if (!menu) return;
    POINT at{};
    GetCursorPos(&at);
    // A favourite copied from here is pasted (if so chosen) where the user was, not into
    // whatever was in front the last time the window came up.
    HWND front = GetForegroundWindow();
    if (front && !ours(front)) previous = front;
    // The menu closes when the user clicks elsewhere only while its owner has the foreground.
    SetForegroundWindow(window);
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                      at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (auto entry = trayEntryOfCommand(static_cast<UINT_PTR>(chosen), entries.size())) {
      // The menu brought our window to the front, in sight when it is open: the pick comes from
      // the window in front before the menu.
      if (entries[*entry].kind == TrayEntry::Kind::QuickPick) quickFromMenu = front;
      core->trayChosen(*entry);
    }
  }

  // Ctrl+V to the window that was in front before ours, once ours is out of the way: for the
  // quick pick, the one it was called up from (none when that was ours).
  std::function<void()> preparePaste(std::size_t caretBack) override {
    HWND target = quickOpen ? quickCameFrom : previous;
    if (!target || ours(target)) return {};
    return [this, target, caretBack] {
      if (!IsWindow(target) || ours(target)) return;
      // Ctrl+V to the window that was in front before ours, once it is back in front.
      if (auto pasted = pasteInto(target, caretBack); !pasted)
        writeLogLine("ERR | ", pasted.error().message());
    };
  }

  bool post(std::function<void()> work) {
    std::lock_guard lock(postMu);
    if (!windowAlive) return false;
    auto* box = new std::function<void()>(std::move(work));
    if (!PostMessageW(window, kRunWork, 0, reinterpret_cast<LPARAM>(box))) {
      delete box;
      return false;
    }
    return true;
  }

  // A view fills its window's client area.
  static void fitView(HWND w, WebViewHost* v) {
    if (!w || !v) return;
    RECT r{};
    GetClientRect(w, &r);
    v->setBounds(r.left, r.top, r.right, r.bottom);
  }
  void resizeView() {
    if (viewReady) fitView(window, view.get());
  }

  // The Impl that a window of ours was made for, kept with the window from its first message.
  static Impl* implOf(HWND hwnd, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    return reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }

  // A class of our windows, in the page's colour; one already there (a second run) is fine.
  static bool registerClass(const wchar_t* name, WNDPROC proc, UINT style, HICON icon,
                            const Rgba& bg) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = icon;
    wc.hbrBackground = CreateSolidBrush(RGB(bg.r, bg.g, bg.b));
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  // What every view of ours answers alike: the page's files, the one navigation it allows, and
  // what goes to the error log.
  WebViewCallbacks pageCallbacks() {
    WebViewCallbacks cb;
    cb.request = [this](std::string_view method, std::string_view url) {
      return pageResponse(settings->pageFiles, settings->contentSecurityPolicy, method, url);
    };
    cb.mayNavigate = [](std::string_view url) { return mayNavigateToUrl(url); };
    cb.notice = [this](std::string_view text) { owner.LogError(text); };
    return cb;
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = implOf(hwnd, msg, lp);
    if (!impl) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kRunWork: {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lp));
        if (work && *work) (*work)();
        return 0;
      }
      case WM_SIZE:
        impl->resizeView();
        return 0;
      case WM_TIMER:
        if (wp == kWatchTimer && impl->core) impl->core->dataFileTouched();
        if (wp >= kFirstLaterTimer) impl->runLaterTimer(wp);
        return 0;
      case WM_HOTKEY:
        if (wp == static_cast<WPARAM>(QuickAccessWin32::kHotKeyId) && impl->core) {
          impl->quickFromMenu = nullptr;  // the key is pressed where the user is now
          impl->core->keyPressed();
        }
        return 0;
      case WM_ACTIVATE:
        // What the user leaves for this window is where a paste goes back to.
        if (LOWORD(wp) != WA_INACTIVE && lp) {
          HWND from = reinterpret_cast<HWND>(lp);
          if (!impl->ours(from)) impl->previous = from;
        }
        break;
      case QuickAccessWin32::kTrayMessage:
        // The newer protocol sends a click as the mouse's messages and then its meaning; only
        // the meaning is taken, or each click would act twice.
        if (impl->quick.trayVersion4()) {
          const UINT event = LOWORD(lp);
          if ((event == NIN_SELECT || event == NIN_KEYSELECT) && impl->core) impl->core->summon();
          if (event == WM_CONTEXTMENU) impl->showTrayMenu();
        } else {
          if (lp == WM_LBUTTONUP && impl->core) impl->core->summon();
          if (lp == WM_RBUTTONUP) impl->showTrayMenu();
        }
        return 0;
      case WM_SETFOCUS:
        if (impl->view && impl->viewReady) impl->view->focus();
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        const UINT dpi = dpiOfWindow(hwnd);
        info->ptMinTrackSize.x = scaled(impl->settings->minWidth, dpi);
        info->ptMinTrackSize.y = scaled(impl->settings->minHeight, dpi);
        return 0;
      }
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETTINGCHANGE:
        if (lp && std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet") {
          applyTitleBarTheme(hwnd);
        }
        break;
      case WM_CLOSE:
        if (impl->core && impl->core->closeHides()) return 0;
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        KillTimer(hwnd, kWatchTimer);
        impl->folderWatch.reset();
        impl->quick.detach();
        {
          std::lock_guard lock(impl->postMu);
          impl->windowAlive = false;
        }
        PostQuitMessage(0);
        return 0;
      }
      default:
        if (msg == impl->quitForSetup && impl->quitForSetup != 0) {
          DestroyWindow(hwnd);
          return 0;
        }
        if (impl->quick.taskbarRestarted(msg)) return 0;
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  static LRESULT CALLBACK quickProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = implOf(hwnd, msg, lp);
    if (!impl) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_ACTIVATE:
        // The user went to another window: the pick is done, and the focus stays where they put it.
        if (LOWORD(wp) == WA_INACTIVE) impl->hideQuickPick(false);
        break;
      case WM_SIZE:
        impl->resizeQuickView();
        return 0;
      case WM_SETFOCUS:
        if (impl->quickView && impl->quickReady) impl->quickView->focus();
        return 0;
      case WM_DPICHANGED:
        // Placed and sized for the pointer's monitor when shown; the suggestion would scale it
        // twice.
        return 0;
      case WM_CLOSE:
        impl->hideQuickPick(true);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The quick pick's window and its view, hidden until the key. Without them the key brings the
  // main window up, as it does with ORVASK_QUICK_PICK=off (for weighing what the pick costs).
  void buildQuickPick(WebViewHost& mainView) {
    if (const char* off = std::getenv("ORVASK_QUICK_PICK"); off && std::string_view(off) == "off")
      return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // No frame: the shadow sets it apart from what is behind it.
    if (!registerClass(kQuickPickClass, quickProc, CS_DROPSHADOW, nullptr, settings->background)) {
      owner.LogError(win32::lastError("cannot register the quick pick's class", "").message());
      return;
    }
    // No owner: a minimised main window would take an owned one down with it.
    const std::wstring title = win32::widen(settings->title + " 検索して貼り付け");
    quickWindow = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kQuickPickClass, title.c_str(),
                                  WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, 0, kQuickPickWidth,
                                  kQuickPickHeight, nullptr, nullptr, instance, this);
    if (!quickWindow) {
      owner.LogError(win32::lastError("cannot create the quick pick's window", "").message());
      return;
    }
    // Rounded corners where the system draws them (Windows 11); elsewhere refused and harmless.
    const DWORD round = 2;  // DWMWCP_ROUND, for DWMWA_WINDOW_CORNER_PREFERENCE (33)
    DwmSetWindowAttribute(quickWindow, 33, &round, sizeof(round));

    Impl* self = this;
    quickBridge = std::make_unique<CallBridge>(
        [self](const BridgeMessage& call) { return self->core->call(call.op, call.args); }, *tasks,
        [self](const std::string& json) {
          if (self->quickView) self->quickView->postJson(json);
        });
    WebViewOptions options;
    options.background = settings->background;
    options.startUrl = std::string(kPageStartUrl) + std::string(kQuickPickHash);
    WebViewCallbacks cb = pageCallbacks();
    cb.ready = [this](Status created) {
      if (!created) {
        // The main window still works: the key brings it up instead.
        owner.LogError("the quick pick is not available: " + created.error().message());
        return;
      }
      quickReady = true;
      if (quickView) quickView->setVisible(false);
      resizeQuickView();
    };
    cb.message = [this](std::string_view source, std::string_view json) {
      if (isPageUrl(source) && quickBridge) quickBridge->receive(json);
    };
    cb.closeRequested = [this] { hideQuickPick(true); };
    quickView = mainView.startSibling(quickWindow, options, std::move(cb));
    if (!quickView) {
      owner.LogError("the quick pick is not available: the web view has no environment");
    } else if (quickReady) {
      // It was ready at once, before it was kept here.
      quickView->setVisible(false);
      resizeQuickView();
    }
  }

  Status createWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // With the program's icon, where it has one.
    if (!registerClass(kWindowClass, windowProc, 0, LoadIconW(instance, MAKEINTRESOURCEW(1)),
                       settings->background)) {
      return std::unexpected(win32::lastError("cannot register the window class", ""));
    }

    // Centred on the primary screen's work area, at that screen's scale.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    RECT area{0, 0, 1024, 768};
    if (GetMonitorInfoW(monitor, &mi)) area = mi.rcWork;
    const UINT dpi = dpiOfMonitor(monitor);
    const int areaW = area.right - area.left, areaH = area.bottom - area.top;
    const int w = std::min(scaled(settings->width > 0 ? settings->width : 960, dpi), areaW);
    const int h = std::min(scaled(settings->height > 0 ? settings->height : 720, dpi), areaH);
    const int x = area.left + (areaW - w) / 2, y = area.top + (areaH - h) / 2;

    const std::wstring title = win32::widen(settings->title);
    window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                             x, y, w, h, nullptr, nullptr, instance, this);
    if (!window) return std::unexpected(win32::lastError("cannot create the window", ""));
    {
      std::lock_guard lock(postMu);
      windowAlive = true;
    }
    applyTitleBarTheme(window);
    quitForSetup = RegisterWindowMessageW(kQuitForSetupMessage);
    quick.attach(window, win32::widen(settings->title));
    return {};
  }

  // "" when the local folder is unknown: the control then picks its own place.
  std::string dataFolder() {
    std::string problem;
    const std::wstring folder = webViewUserDataFolder(&problem);
    if (!problem.empty()) owner.LogError(problem);
    return win32::narrow(folder);
  }

  void startView(const WebView2Functions& functions) {
    WebViewOptions options;
    options.userDataFolder = dataFolder();
    options.background = settings->background;
    WebViewCallbacks cb = pageCallbacks();
    cb.ready = [this](Status created) {
      if (!created) {
        // Without its view the window is of no use: the run ends and says why.
        failure = created.error();
        if (window) DestroyWindow(window);
        return;
      }
      viewReady = true;
      resizeView();
      if (view && GetFocus() == window) view->focus();
      if (view && !quickWindow) buildQuickPick(*view);
      // The page is loading now; startup runs beside it.
      std::function<void()> startup;
      if (settings->startup) startup = [this] { settings->startup(owner); };
      if (core) core->start(std::move(startup));
    };
    cb.message = [this](std::string_view source, std::string_view json) {
      if (isPageUrl(source) && bridge) bridge->receive(json);
    };
    view = startWebView2(functions, window, options, std::move(cb));
  }

  Result<std::string> dialog(bool save, const DialogOptions& options) {
    if (!tasks) return std::unexpected(windowClosed());
    auto result = tasks->onWindow<Result<std::string>>([this, save, options] {
      return save ? services->SaveFileDialog(window, options)
                  : services->OpenFileDialog(window, options);
    });
    if (!result) return std::unexpected(windowClosed());
    return std::move(*result);
  }
};

Win32Shell::Win32Shell(std::unique_ptr<DesktopServices> services)
    : impl_(std::make_unique<Impl>(*this, std::move(services))) {}

Win32Shell::~Win32Shell() = default;

Status Win32Shell::SetClipboardText(std::string_view text) {
  DesktopCore* core = impl_->core.get();
  if (!core || !core->wantsClipboardBack()) return impl_->services->SetClipboardText(text);
  // What the clipboard holds now is read first, for giving it back after the paste; no text
  // there (an image, nothing, or a clipboard that would not open) leaves nothing to give back.
  std::optional<std::string> before;
  if (auto held = impl_->services->ClipboardText(); held && !held->empty())
    before = std::move(*held);
  Status set = impl_->services->SetClipboardText(text);
  if (!set) return set;
  // As the clipboard will give it back when read (readClipboard), so that the two compare.
  auto replaced = [core, before = std::move(before), put = withWindowsLineEnds(text)]() mutable {
    core->clipboardReplaced(std::move(before), std::move(put));
  };
  // Posted before the copy's own follow-up (AfterSnippetCopied), which the core posts after it.
  if (impl_->tasks && impl_->tasks->onWindowThread()) {
    replaced();
  } else {
    impl_->post(std::move(replaced));
  }
  return set;
}

Result<std::string> Win32Shell::ClipboardText() {
  // The text goes back out through the clipboard again, which adds CR LF where it lacks.
  auto text = impl_->services->ClipboardText();
  if (!text) return text;
  std::string lf;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    lf += (*text)[i];
  }
  return lf;
}

ShellAbilities Win32Shell::ApplyShellPreferences(const ShellPreferences& prefs) {
  // Before the window there is nothing to apply them to: App applies them again at start-up.
  return impl_->core ? impl_->core->applyPreferences(prefs) : ShellAbilities{};
}

void Win32Shell::AfterSnippetCopied(std::size_t caretBack) {
  if (impl_->core) impl_->core->copied(caretBack);
}

Result<std::string> Win32Shell::SaveFileDialog(const DialogOptions& options) {
  return impl_->dialog(true, options);
}

Result<std::string> Win32Shell::OpenFileDialog(const DialogOptions& options) {
  return impl_->dialog(false, options);
}

void Win32Shell::LogError(std::string_view text) { writeLogLine("ERR | ", text); }

Status Win32Shell::Run(const ShellSettings& settings) {
  if (impl_->tasks) return std::unexpected(Error("the shell is already running"));
  // Extra browser arguments from the environment could open a remote debugging port; the
  // product offers no developer tools, whatever the environment says.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  declareDpiAwareness();

  auto functions = loadWebView2Loader();
  if (!functions) return std::unexpected(functions.error());
  // The control and the shell's handlers (opening the download page among them) want COM in a
  // single-threaded apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected(win32::systemError("cannot start COM", "", com));
  if (!runtimeIsUsable(*functions)) {
    Error declined = offerRuntimeDownload();
    CoUninitialize();
    return std::unexpected(std::move(declined));
  }

  impl_->settings = &settings;
  if (auto made = impl_->createWindow(); !made) {
    impl_->settings = nullptr;
    CoUninitialize();
    return made;
  }
  Impl* self = impl_.get();
  impl_->tasks = std::make_unique<TaskRunner>(
      [self](std::function<void()> work) { return self->post(std::move(work)); });
  impl_->core = std::make_unique<DesktopCore>(settings.bound, *impl_->tasks, *impl_);
  impl_->bridge = std::make_unique<CallBridge>(
      [self](const BridgeMessage& call) { return self->core->call(call.op, call.args); },
      *impl_->tasks,
      [self](const std::string& json) {
        if (self->view) self->view->postJson(json);
      });
  ShowWindow(impl_->window, SW_SHOWNORMAL);
  UpdateWindow(impl_->window);
  impl_->startView(*functions);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  if (impl_->view) impl_->view->close();
  if (impl_->quickView) impl_->quickView->close();
  if (impl_->quickWindow) DestroyWindow(impl_->quickWindow);
  impl_->quickWindow = nullptr;
  impl_->quickOpen = false;
  impl_->later.clear();  // their timers went with the window
  if (!impl_->tasks->close(kShutdownGrace)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  impl_->view.reset();
  impl_->quickView.reset();
  impl_->quickReady = false;
  impl_->quickBridge.reset();
  impl_->bridge.reset();
  impl_->core.reset();
  impl_->tasks.reset();
  impl_->window = nullptr;
  impl_->viewReady = false;
  impl_->settings = nullptr;
  CoUninitialize();
  if (impl_->failure) return std::unexpected(*std::exchange(impl_->failure, std::nullopt));
  return {};
}

}  // namespace orvask
