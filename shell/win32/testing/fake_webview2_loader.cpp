// A stand-in for WebView2Loader.dll and the runtime behind it, for running the real orvask.exe
// under wine, where no runtime exists. It reports a recent runtime, gives a control that plays a
// short page session on the window's thread (loads, navigations, calls, a change to the data file
// made elsewhere, the global key and a copy that hides the window), writes what the window
// answered to the file named by ORVASK_FAKE_WEBVIEW_LOG, and closes the window at the end. A
// second control, made for the quick pick's page, plays the quick pick's part: shown by the key
// from an editor window of the stand-in's own, a copy that closes it, Escape, a copy pasted into
// the editor with the clipboard given back, a click elsewhere, and, with the main window left open
// behind the editor, the pick chosen from the tray's menu and put away by Escape. With
// ORVASK_FAKE_WEBVIEW_FAIL=environment the environment cannot be created, with
// ORVASK_FAKE_WEBVIEW_FAIL=second-control no control but the first can be made; with
// ORVASK_FAKE_WEBVIEW_SESSION=idle the page loads, the window hides and nothing more happens;
// with ORVASK_FAKE_WEBVIEW_SESSION=move the page moves the data file to the folder named by
// ORVASK_FAKE_WEBVIEW_MOVE_TO, a sync engine leaves a conflict copy beside the new file, then
// the new file is changed elsewhere, and the window closes once it told the page of both.
#include <WebView2.h>
#include <shlwapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32_text.hpp"
#include "webview2_unimplemented.h"

namespace {

namespace wu = webview2_unimplemented;
using orvask::win32::narrow;
using orvask::win32::widen;

void log(const std::string& line) {
  const wchar_t* path = _wgetenv(L"ORVASK_FAKE_WEBVIEW_LOG");
  if (!path) return;
  if (FILE* f = _wfopen(path, L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

LPWSTR coText(const std::string& utf8) {
  const std::wstring w = widen(utf8);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::copy(w.c_str(), w.c_str() + w.size() + 1, p);
  return p;
}

// Runs `fn` later on this thread, from its message loop, as the runtime's events arrive.
std::vector<std::function<void()>>* gLater = nullptr;
void later(std::function<void()> fn) {
  if (!gLater) gLater = new std::vector<std::function<void()>>();
  gLater->push_back(std::move(fn));
  SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (!gLater || gLater->empty()) return;
    auto fn = std::move(gLater->front());
    gLater->erase(gLater->begin());
    fn();
  });
}

// Keeps a handler as the runtime does: its own reference, for as long as it may call it.
template <class H>
H* hold(H* handler) {
  if (handler) handler->AddRef();
  return handler;
}

template <class Base>
struct Fake : Base {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct Response : Fake<wu::ICoreWebView2WebResourceResponse_> {
  int status = 0;
  std::string headers, body;
};

struct Environment;
Environment* gEnv = nullptr;

struct Request : Fake<wu::ICoreWebView2WebResourceRequest_> {
  std::string uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = coText("GET");
    return S_OK;
  }
};

struct RequestArgs : Fake<wu::ICoreWebView2WebResourceRequestedEventArgs_> {
  Request request;
  Response* response = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = &request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = static_cast<Response*>(r);
    return S_OK;
  }
};

struct NavigationArgs : Fake<wu::ICoreWebView2NavigationStartingEventArgs_> {
  std::string uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
};

struct MessageArgs : Fake<wu::ICoreWebView2WebMessageReceivedEventArgs_> {
  std::string source, json;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = coText(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = coText(json);
    return S_OK;
  }
};

struct Settings : Fake<wu::ICoreWebView2Settings_> {
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
};

// The page's session: what a page would ask of the window, in order.
constexpr const char* kCalls[] = {
    R"({"id":1,"op":"GetDataFilePath","args":[]})",
    R"({"id":2,"op":"DropEverything","args":[]})",
    R"({"id":3,"op":"ListSnippets","args":[]})",
};

// The data file's path as GetDataFilePath answered it: {"id":1,"result":"C:\\...\\snippets.json"}.
std::string dataFileOf(const std::string& reply) {
  const std::size_t at = reply.find(R"("result":")");
  if (at == std::string::npos) return "";
  std::string path;
  for (std::size_t i = at + 10; i < reply.size() && reply[i] != '"'; ++i) {
    if (reply[i] == '\\' && i + 1 < reply.size()) ++i;
    path += reply[i];
  }
  return path;
}

bool isReply(const std::string& json, int id) {
  return json.starts_with(R"({"id":)" + std::to_string(id) + ",");
}

// The control belongs to the thread that made it (the window's) and refuses a call from any
// other, as the real runtime does; each refusal is logged for the test to see.
DWORD gOwnerThread = 0;
bool onOwner(const char* method) {
  if (GetCurrentThreadId() == gOwnerThread) return true;
  log(std::string("wrong thread ") + method);
  return false;
}

struct View;
// The quick pick's part of the session, played by its own view (below).
struct QuickPart {
  HWND editor = nullptr;  // where the user was before the key: a window of ours, not the app's
  int shown = 0;
  std::string copied;  // the clipboard's text right after the pasted copy
};
QuickPart gQuick;
View* gMain = nullptr;

std::string clipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return "(cannot open the clipboard)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* w = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = narrow(w);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void setClipboardText(const std::string& text) {
  const std::wstring w = widen(text);
  if (!OpenClipboard(nullptr)) return log("cannot open the clipboard");
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  std::copy(w.c_str(), w.c_str() + w.size() + 1, static_cast<wchar_t*>(GlobalLock(mem)));
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
}

std::string windowText(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return narrow(text);
}

// Which window has the foreground: the editor, the quick pick (`pick`) or another.
const char* inFront(HWND pick) {
  HWND front = GetForegroundWindow();
  if (front == gQuick.editor) return "the editor in front";
  return front == pick ? "the pick in front" : "another window in front";
}

// Runs `check` every 50 ms until it holds, or gives up after `tries`; then runs `next`.
void waitUntil(std::function<bool()> check, int tries, std::function<void(bool)> next) {
  if (check()) return next(true);
  if (tries <= 0) return next(false);
  later([check = std::move(check), tries, next = std::move(next)]() mutable {
    waitUntil(std::move(check), tries - 1, std::move(next));
  });
}

struct View : Fake<wu::ICoreWebView2_> {
  HWND window = nullptr;
  bool quick = false;    // the quick pick's page
  bool focused = false;  // given the focus since it was last shown
  bool visible = true;   // as the window last set it
  bool moved = false;    // told that its window moved
  ICoreWebView2WindowCloseRequestedEventHandler* closeRequested = nullptr;
  void pressKey();
  void quickShown();
  void quickReplied(const std::string& text);
  // The page's window.close(), as the quick pick's page calls it on Escape and after a copy.
  void closeWindow() {
    if (closeRequested) closeRequested->Invoke(this, nullptr);
  }
  Settings settings;
  std::string dataFile;
  bool changedElsewhere = false, toldOfChange = false;
  bool moveSession = false, conflictWritten = false;
  ICoreWebView2WebResourceRequestedEventHandler* requested = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
  std::string filter;
  int replies = 0;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken*) override {
    requested = hold(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filter = narrow(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    navigation = hold(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    message = hold(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken*) override {
    closeRequested = hold(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!onOwner("Navigate")) return RPC_E_WRONG_THREAD;
    const std::string start = narrow(uri);
    if (start.ends_with("#quick")) {
      quick = true;
      log(std::string("quick page loading, its window ") +
          (IsWindowVisible(window) ? "visible" : "hidden"));
      later([this, start] { navigate(start); });
      return S_OK;
    }
    gMain = this;
    log("filter " + filter);
    // A page that loads and then waits, for tests of what happens around a running app: the
    // window is hidden, as one closed to the tray is, and stays until something else ends it.
    if (const wchar_t* session = _wgetenv(L"ORVASK_FAKE_WEBVIEW_SESSION");
        session && std::wstring_view(session) == L"idle") {
      later([this] {
        ShowWindow(window, SW_HIDE);
        log("idle");
      });
      return S_OK;
    }
    if (const wchar_t* session = _wgetenv(L"ORVASK_FAKE_WEBVIEW_SESSION");
        session && std::wstring_view(session) == L"move") {
      moveSession = true;
      later([this, start] {
        navigate(start);
        playMove();
      });
      return S_OK;
    }
    later([this, start] { playPage(start); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!onOwner("PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
    const std::string text = narrow(json);
    if (quick) {
      if (text.starts_with(R"({"event":)")) {
        log("quick event " + text);  // the main window's news must not come here
      } else {
        later([this, text] { quickReplied(text); });
      }
      return S_OK;
    }
    if (isReply(text, 10)) {
      // The key opens the main window now: the rest of the main window's session.
      pressKey();
      return S_OK;
    }
    if (isReply(text, 11)) {
      // Hide and paste with the clipboard given back; what the user had copied before.
      setClipboardText("以前コピーしたテキスト");
      pressKey();
      return S_OK;
    }
    if (text.starts_with(R"({"event":)")) {
      log("event " + text);
      if (moveSession) {
        if (text != R"({"event":"data-changed"})") return S_OK;
        if (conflictWritten && !changedElsewhere) {
          log("told of the conflict copy");
          changeMovedFile();
        } else if (changedElsewhere && !toldOfChange) {
          toldOfChange = true;
          PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return S_OK;
      }
      // The page would fetch the list again; this one does not, so the window keeps telling.
      if (text == R"({"event":"data-changed"})" && changedElsewhere && !toldOfChange) {
        toldOfChange = true;
        // Told of the change made elsewhere: the key, and a copy that hides the window.
        post(
            R"({"id":5,"op":"SetShellPreferences","args":[{"globalKey":"<Ctrl><Alt>space","closeToTray":false,"afterCopy":"hide"}]})");
      } else if (text == R"({"event":"summon"})") {
        log(std::string("summoned ") + (IsWindowVisible(window) ? "visible" : "hidden"));
        // A key that another program holds already.
        if (!RegisterHotKey(nullptr, 0x7001, MOD_CONTROL | MOD_ALT, VK_F12)) {
          log("the stand-in cannot register its own key");
        }
        post(R"({"id":6,"op":"SetShellPreferences","args":[{"globalKey":"<Ctrl><Alt>F12"}]})");
      }
      return S_OK;
    }
    log("reply " + text);
    if (moveSession) {
      onMoveReply(text);
      return S_OK;
    }
    if (isReply(text, 9)) return S_OK;  // to the stranger: logged for the test, out of the session
    if (isReply(text, 1)) dataFile = dataFileOf(text);
    if (isReply(text, 5)) post(R"({"id":7,"op":"CopySnippet","args":["sample-greeting"]})");
    if (isReply(text, 7)) {
      log(std::string("after the copy ") + (IsWindowVisible(window) ? "visible" : "hidden"));
      // The user goes to an editor and presses the key there: the quick pick's part.
      gQuick.editor =
          CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | ES_MULTILINE, 40, 40,
                          400, 300, nullptr, nullptr, nullptr, nullptr);
      SetForegroundWindow(gQuick.editor);
      SetFocus(gQuick.editor);
      log(std::string("the editor is ") +
          (GetForegroundWindow() == gQuick.editor ? "in front" : "behind"));
      // Another window above the editor but not active: what the system would activate once the
      // pick hides, unless the pick gives the focus back where it came from.
      HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                                   300, 200, nullptr, nullptr, nullptr, nullptr);
      SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      SetForegroundWindow(gQuick.editor);
      // The pointer left in the bottom right corner: the pick must still be whole on the screen.
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
      SetCursorPos(mi.rcWork.right - 3, mi.rcWork.bottom - 2);
      pressKey();
    }
    if (++replies == 3) changeDataFileElsewhere();
    if (isReply(text, 6)) {
      logWindow();
      // The user closes the window while one more call is on its way: its answer, whenever it
      // comes, finds the window gone.
      PostMessageW(window, WM_CLOSE, 0, 0);
      post(R"({"id":4,"op":"ListSnippets","args":[]})");
    }
    return S_OK;
  }

  // Another window or a sync engine rewrites the file: the same records, one more byte.
  void changeDataFileElsewhere() {
    FILE* f = dataFile.empty() ? nullptr : _wfopen(widen(dataFile).c_str(), L"ab");
    if (!f) {
      log("cannot change the data file " + dataFile);
      return;
    }
    std::fputc('\n', f);
    std::fclose(f);
    changedElsewhere = true;
    log("changed the data file");
    // A change of this window's own at once, before the window's next look at the file: it reads
    // the other writer's file in first, and the page must still hear of that.
    post(R"({"id":8,"op":"ToggleFavorite","args":["sample-greeting"]})");
  }

  // The move as the page asks for it once a folder was chosen, then where the data file is now.
  void playMove() {
    const wchar_t* to = _wgetenv(L"ORVASK_FAKE_WEBVIEW_MOVE_TO");
    std::string folder;
    for (char c : narrow(to ? to : L"")) {
      if (c == '\\' || c == '"') folder += '\\';
      folder += c;
    }
    post(R"({"id":21,"op":"MoveDataFolder","args":[")" + folder + R"(","move"]})");
  }
  void onMoveReply(const std::string& text) {
    if (isReply(text, 21)) post(R"({"id":22,"op":"GetDataFilePath","args":[]})");
    if (!isReply(text, 22)) return;
    dataFile = dataFileOf(text);
    // The other machine's version, kept by the sync engine beside the file, which stays as it
    // was: a copy of it under a conflict copy's name.
    const std::wstring file = widen(dataFile);
    const std::wstring copy = file.substr(0, file.find_last_of(L"/\\") + 1) + L"snippets (1).json";
    if (!CopyFileW(file.c_str(), copy.c_str(), TRUE)) {
      log("cannot write a conflict copy beside " + dataFile);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    conflictWritten = true;
    log("wrote a conflict copy");
  }
  // Another machine's change, synced into the new file: one more byte.
  void changeMovedFile() {
    FILE* f = _wfopen(widen(dataFile).c_str(), L"ab");
    if (!f) {
      log("cannot change the data file " + dataFile);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    std::fputc('\n', f);
    std::fclose(f);
    changedElsewhere = true;
    log("changed the moved data file");
  }

  void navigate(const std::string& uri) {
    NavigationArgs args;
    args.uri = uri;
    navigation->Invoke(this, &args);
    log("navigate " + uri + (args.cancel ? " cancelled" : " allowed"));
  }
  void get(const std::string& uri);
  void post(const std::string& json, const std::string& source = "https://orvask.invalid/") {
    MessageArgs args;
    args.source = source;
    args.json = json;
    message->Invoke(this, &args);
  }
  void playPage(const std::string& start) {
    navigate(start);
    navigate("https://example.com/");
    get(start);
    get("https://orvask.invalid/assets/app.js");
    get("https://orvask.invalid/nothing-here");
    for (const char* call : kCalls) post(call);
    // A frame of another site (an ad, a link opened inside) that posts a call: never answered.
    post(R"({"id":9,"op":"ListSnippets","args":[]})", "https://example.com/");
  }
  void logWindow() {
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    RECT r{};
    GetWindowRect(window, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int cx = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2;
    const int cy = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2;
    const bool centred = std::abs(r.left - cx) <= 1 && std::abs(r.top - cy) <= 1;
    LOGBRUSH brush{};
    GetObjectW(reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)),
               sizeof(brush), &brush);
    char line[160];
    std::snprintf(line, sizeof(line), "window %s %dx%d %s background %02x%02x%02x",
                  narrow(title).c_str(), w, h, centred ? "centred" : "off-centre",
                  GetRValue(brush.lbColor), GetGValue(brush.lbColor), GetBValue(brush.lbColor));
    log(line);
  }
};

struct Controller : Fake<wu::ICoreWebView2Controller_> {
  View view;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override {
    return onOwner("put_Bounds") ? S_OK : RPC_E_WRONG_THREAD;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (!onOwner("put_IsVisible")) return RPC_E_WRONG_THREAD;
    // The quick pick's page starts afresh as it becomes visible: its part of the session.
    if (visible && view.quick && !view.visible) {
      view.focused = false;
      later([this] { view.quickShown(); });
    }
    view.visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    view.moved = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (!onOwner("MoveFocus")) return RPC_E_WRONG_THREAD;
    view.focused = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("closed");
    return S_OK;
  }
};

struct Environment : Fake<wu::ICoreWebView2Environment_> {
  std::vector<Response*> responses;
  int controllers = 0;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (controllers > 0 && GetCurrentThreadId() != gOwnerThread)
      log("wrong thread CreateCoreWebView2Controller");
    gOwnerThread = GetCurrentThreadId();
    auto* controller = new Controller;  // lives as long as the process
    controller->view.window = window;
    log("controller " + std::to_string(++controllers));
    // A runtime that makes the first control but no other (out of memory, a policy).
    const wchar_t* fail = _wgetenv(L"ORVASK_FAKE_WEBVIEW_FAIL");
    const bool refuse = controllers > 1 && fail && std::wstring_view(fail) == L"second-control";
    later([controller, refuse, done = hold(done)] {
      done->Invoke(refuse ? E_OUTOFMEMORY : S_OK, refuse ? nullptr : controller);
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* r = new Response;
    r->status = status;
    r->headers = narrow(headers);
    char buf[4096];
    ULONG got = 0;
    while (content && SUCCEEDED(content->Read(buf, sizeof(buf), &got)) && got > 0) {
      r->body.append(buf, got);
    }
    *out = r;
    return S_OK;
  }
};

void View::get(const std::string& uri) {
  RequestArgs args;
  args.request.uri = uri;
  requested->Invoke(this, &args);
  if (!args.response) {
    log("GET " + uri + " unanswered");
    return;
  }
  const Response& r = *args.response;
  std::string type;
  const std::size_t at = r.headers.find("Content-Type: ");
  if (at != std::string::npos) type = r.headers.substr(at + 14, r.headers.find('\r', at) - at - 14);
  const bool nosniff = r.headers.find("X-Content-Type-Options: nosniff") != std::string::npos;
  const bool policy = r.headers.find("Content-Security-Policy: default-src") != std::string::npos;
  log("GET " + uri + " " + std::to_string(r.status) + " " + type + (nosniff ? " nosniff" : "") +
      (policy ? " policy" : "") + (r.body.empty() ? " empty" : " body"));
}

// Opens the tray icon's menu as a right click does, then walks it with the arrow keys to the
// entry labelled `label` and chooses it with Enter, as the user would.
void chooseFromTrayMenu(const std::wstring& label) {
  // The icon's events, in either protocol: only the one the window speaks opens the menu.
  constexpr UINT kTrayMessage = WM_APP + 2;
  PostMessageW(gMain->window, kTrayMessage, 0, MAKELPARAM(WM_CONTEXTMENU, 0));
  PostMessageW(gMain->window, kTrayMessage, 0, WM_RBUTTONUP);
  struct Walk {
    static void step(std::wstring label, int tries) {
      later([label = std::move(label), tries] {
        HWND popup = FindWindowW(L"#32768", nullptr);
        HMENU menu =
            popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
        if (!menu) {
          if (tries <= 0) return log("the tray's menu did not open");
          return step(label, tries - 1);
        }
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
          wchar_t text[128] = {};
          GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
          if ((GetMenuState(menu, i, MF_BYPOSITION) & MF_HILITE) && label == text) {
            log("chose " + narrow(label) + " from the tray's menu");
            PostMessageW(gMain->window, WM_KEYDOWN, VK_RETURN, 0);
            return;
          }
        }
        if (tries <= 0) return log("no " + narrow(label) + " in the tray's menu");
        PostMessageW(gMain->window, WM_KEYDOWN, VK_DOWN, 0);
        step(label, tries - 1);
      });
    }
  };
  Walk::step(label, 40);
}

void View::pressKey() {
  // The key as the system delivers it once pressed.
  PostMessageW(gMain->window, WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL | MOD_ALT, VK_SPACE));
}

void View::quickShown() {
  switch (++gQuick.shown) {
    case 1: {
      // Shown near the pointer, which the user left in the bottom right corner of the screen.
      const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
      const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
      RECT r{};
      GetWindowRect(window, &r);
      POINT at{};
      GetCursorPos(&at);
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi);
      const RECT& a = mi.rcWork;
      const bool inside =
          r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
      const bool corner = r.right == a.right && r.bottom == a.bottom;
      char line[320];
      std::snprintf(line, sizeof(line),
                    "quick shown: %s, %s, %s, %ldx%ld, %s, %s, %s, its view %s and %s, the main window %s",
                    ex & WS_EX_TOOLWINDOW ? "tool window" : "no tool window",
                    ex & WS_EX_TOPMOST ? "topmost" : "not topmost",
                    (style & WS_CAPTION) == WS_CAPTION ? "a title bar" : "no title bar",
                    r.right - r.left, r.bottom - r.top,
                    inside ? "inside the work area" : "off the work area",
                    corner ? "in its bottom right corner" : "off its corner", inFront(window),
                    focused ? "focused" : "not focused", moved ? "told of the move" : "not told of the move",
                    IsWindowVisible(gMain->window) ? "visible" : "hidden");
      log(line);
      post(R"({"id":21,"op":"CopySnippet","args":["sample-greeting"]})");
      return;
    }
    case 2:
      // Escape: the page closes its window.
      closeWindow();
      log(std::string("quick after Escape ") + (IsWindowVisible(window) ? "visible" : "hidden") +
          ", " + inFront(window));
      gMain->post(
          R"({"id":11,"op":"SetShellPreferences","args":[{"globalKey":"<Ctrl><Alt>space","afterCopy":"paste","restoreClipboard":true}]})");
      return;
    case 3:
      // A body of two lines, which the clipboard holds with CR LF.
      post(R"({"id":23,"op":"CreateSnippet","args":[{"title":"二行","body":"一行目\n二行目","favorite":false}]})");
      return;
    case 4:
      post(R"({"id":24,"op":"CopySnippet","args":["sample-greeting"]})");
      return;
    case 5:
      // A click on another window.
      SetForegroundWindow(gQuick.editor);
      log(std::string("quick after a click elsewhere ") +
          (IsWindowVisible(window) ? "visible" : "hidden") + ", " + inFront(window));
      // The main window left open behind the editor, and the pick asked for from the tray's menu,
      // which brings the main window to the front while it is open.
      ShowWindow(gMain->window, SW_SHOWNOACTIVATE);
      SetForegroundWindow(gQuick.editor);
      chooseFromTrayMenu(L"検索して貼り付け");
      return;
    case 6:
      // Escape: back where the user was before the menu, not to the main window.
      closeWindow();
      log(std::string("quick from the tray's menu after Escape ") +
          (IsWindowVisible(window) ? "visible" : "hidden") + ", " + inFront(window));
      ShowWindow(gMain->window, SW_HIDE);
      SetForegroundWindow(gQuick.editor);
      gMain->post(
          R"({"id":10,"op":"SetShellPreferences","args":[{"globalKey":"<Ctrl><Alt>space","afterCopy":"hide","keyOpens":"main"}]})");
      return;
    default:
      log("quick shown once too often");
  }
}

// The id in a reply that carries one record: {"id":N,"result":{"id":"...",...}}.
std::string recordIdOf(const std::string& reply) {
  const std::string mark = R"("result":{"id":")";
  const std::size_t at = reply.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t from = at + mark.size();
  return reply.substr(from, reply.find('"', from) - from);
}

void View::quickReplied(const std::string& text) {
  const std::string id = recordIdOf(text);
  if (id.empty()) {
    log("quick reply " + text);
    return;
  }
  if (isReply(text, 23)) {
    post(R"({"id":22,"op":"CopySnippet","args":[")" + id + R"("]})");
    return;
  }
  const char* state = IsWindowVisible(window) ? "visible" : "hidden";
  if (isReply(text, 21)) {
    log(std::string("quick after the copy ") + state + ", " + inFront(window));
    closeWindow();  // as the page does after every copy
    pressKey();
    return;
  }
  closeWindow();
  if (isReply(text, 24)) {
    // The user copies something else before the give-back: that text stays. Nothing tells when
    // the give-back would have run, so the stand-in looks for long after it.
    log(std::string("quick after the second pasted copy ") + state + ", " + inFront(window));
    setClipboardText("ほかでコピーしたテキスト");
    waitUntil([] { return clipboardText() != "ほかでコピーしたテキスト"; }, 60, [this](bool changed) {
      log(changed ? "the text copied meanwhile replaced: \"" + clipboardText() + "\""
                  : "the text copied meanwhile kept");
      pressKey();
    });
    return;
  }
  gQuick.copied = clipboardText();
  log(std::string("quick after the pasted copy ") + state + ", " + inFront(window) +
      (gQuick.copied == "一行目\r\n二行目" ? ", CR LF on the clipboard" : ", no CR LF on the clipboard"));
  waitUntil([] { return windowText(gQuick.editor) == gQuick.copied; }, 100, [this](bool pasted) {
    log(pasted ? "pasted into the editor"
               : "not pasted into the editor: \"" + windowText(gQuick.editor) + "\"");
    waitUntil([] { return clipboardText() == "以前コピーしたテキスト"; }, 100, [this](bool back) {
      log(back ? "the clipboard given back"
               : "the clipboard not given back: \"" + clipboardText() + "\"");
      pressKey();
    });
  });
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  log("user data " + (userDataFolder ? narrow(userDataFolder) : std::string("(default)")));
  log("environment created");
  // A runtime that cannot start (a broken install, a storage folder it may not write): the
  // environment's creation completes with a failure, as the real one reports it.
  const wchar_t* fail = _wgetenv(L"ORVASK_FAKE_WEBVIEW_FAIL");
  const bool refuse = fail && std::wstring_view(fail) == L"environment";
  if (!gEnv) gEnv = new Environment;
  later([done = hold(done), refuse] {
    if (refuse) {
      done->Invoke(E_ACCESSDENIED, nullptr);
      done->Release();
      return;
    }
    done->Invoke(S_OK, gEnv);
    done->Release();
  });
  return S_OK;
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  *version = coText("120.0.2210.91");
  return S_OK;
}

HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  // Enough for the versions this stand-in sees: four dotted numbers each.
  unsigned x[4] = {}, y[4] = {};
  swscanf(a, L"%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]);
  swscanf(b, L"%u.%u.%u.%u", &y[0], &y[1], &y[2], &y[3]);
  *result = 0;
  for (int i = 0; i < 4 && *result == 0; ++i) *result = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
  return S_OK;
}

}  // extern "C"
