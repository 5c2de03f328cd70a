// The WebView2 adapter against small fakes of the control's interfaces: the settings and handlers
// it sets up, and each event turned into the window's callbacks and back into the control.
#include "shell/win32/webview2_adapter.hpp"

#include <WebView2.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <thread>

#include "shell/win32/call_bridge.hpp"
#include "base/win32_text.hpp"
#include "webview2_unimplemented.h"

namespace orvask {
namespace {

namespace wu = webview2_unimplemented;

// IUnknown for a fake: answers the interfaces it is told, counts references, never frees (the
// test owns every fake for its whole run).
template <class Base>
struct Fake : Base {
  // The ids are compared one by one, so a fake must list the older versions of its interface as
  // well as the newest. An adapter that asks for an id left out sees what it would see from a
  // runtime without that interface.
  std::vector<IID> ids;
  explicit Fake(std::initializer_list<IID> answers) : ids(answers) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // IUnknown is matched inside the loop, so it is answered only by a fake that lists at least
    // one id. One pointer serves the whole list because each newer version of these interfaces
    // derives from the one before it.
    for (const IID& id : ids) {
      if (IsEqualIID(riid, id) || IsEqualIID(riid, IID_IUnknown)) {
        *out = this;
        // The pointer handed out carries a reference that the caller must release, as COM asks;
        // the getters of the fakes below keep the same rule.
        AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    // The out pointer is null on this path, so a caller that looks at the pointer instead of the
    // result still finds nothing.
    return E_NOINTERFACE;
  }
  // Plain arithmetic, not interlocked: the count is meant for use from one thread at a time.
  // Release at zero deletes nothing, since the fakes are members or locals of a test.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at one for the test that owns the object, so balanced use by the adapter brings it back
  // to one and not to zero.
  LONG refs = 1;
};

// A string as the control's getters return it: allocated with CoTaskMemAlloc, because the receiver
// frees it with CoTaskMemFree. Each call makes a new copy, so a caller that frees its own leaves
// the fake's text alone.
LPWSTR coText(std::string_view utf8) {
  const std::wstring w = win32::widen(utf8);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  // The terminating null goes along: "GET" is three characters, and four are allocated and copied.
  std::copy(w.c_str(), w.c_str() + w.size() + 1, p);
  return p;
}

// Holds one handler the adapter registered.
template <class H>
struct Registered {
  // Null until something registers, which is how a test tells that the adapter left an event
  // alone. A second registration would replace the first.
  H* handler = nullptr;
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_POINTER;
    // The adapter may drop its own reference right after registering. Nothing here gives this one
    // back, so a test can still invoke the handler after the host was closed.
    h->AddRef();
    handler = h;
    token->value = 1;
    return S_OK;
  }
};

// Records the settings instead of applying them. It answers all five versions of the interface, so
// the adapter can reach the newer switches too.
struct FakeSettings : Fake<wu::ICoreWebView2Settings5_> {
  FakeSettings()
      : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
              IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5}) {}
  // Holds just the properties that were put. One the adapter never touches is absent, which
  // differs from one set to FALSE.
  std::map<std::string, BOOL> set;
// The property's name becomes the key: put_AreDevToolsEnabled(FALSE) stores "AreDevToolsEnabled"
// with 0. A second put of the same property overwrites the first.
#define ORVASK_FAKE_PUT(name)                             \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override { \
    set[#name] = v;                                       \
    return S_OK;                                          \
  }
  ORVASK_FAKE_PUT(AreDefaultContextMenusEnabled)
  ORVASK_FAKE_PUT(AreDevToolsEnabled)
  ORVASK_FAKE_PUT(IsStatusBarEnabled)
  ORVASK_FAKE_PUT(IsZoomControlEnabled)
  ORVASK_FAKE_PUT(AreHostObjectsAllowed)
  ORVASK_FAKE_PUT(IsWebMessageEnabled)
  ORVASK_FAKE_PUT(AreBrowserAcceleratorKeysEnabled)
  ORVASK_FAKE_PUT(IsPinchZoomEnabled)
#undef ORVASK_FAKE_PUT
};

// The control belongs to the thread that made it, and refuses a call from any other, as the
// real one does.
struct ThreadBound {
  // Taken when the fake is constructed, so the Rig has to be built on the thread that later plays
  // the window's.
  DWORD owner = GetCurrentThreadId();
  bool onOwner() const { return GetCurrentThreadId() == owner; }
};

// The page's side of the control. Calls from the adapter are noted in the vectors; events go the
// other way when a test invokes a stored handler with fake arguments, directly and on its own
// thread.
struct FakeView : Fake<wu::ICoreWebView2_19_>, ThreadBound {
  FakeView()
      : Fake({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
              IID_ICoreWebView2_19}) {}
  FakeSettings settings;
  Registered<ICoreWebView2WebResourceRequestedEventHandler> requested;
  Registered<ICoreWebView2NavigationStartingEventHandler> navigation;
  Registered<ICoreWebView2WebMessageReceivedEventHandler> message;
  Registered<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
  Registered<ICoreWebView2DownloadStartingEventHandler> download;
  Registered<ICoreWebView2ProcessFailedEventHandler> processFailed;
  Registered<ICoreWebView2WindowCloseRequestedEventHandler> closeRequested;
  std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> memoryLevels;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  // Only accepted calls are noted, in order: one refused for its thread leaves no entry.
  std::vector<std::wstring> navigated, posted;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return requested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Noted but not applied: a test that invokes the request handler bypasses the filter, so the
    // filter has to be checked by itself.
    filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return newWindow.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return download.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return processFailed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return closeRequested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    memoryLevels.push_back(level);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // The check comes before the record, so a call from a wrong thread changes nothing in the fake
    // and the caller learns of it by the result alone.
    if (!onOwner()) return RPC_E_WRONG_THREAD;
    navigated.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!onOwner()) return RPC_E_WRONG_THREAD;
    posted.emplace_back(json);
    return S_OK;
  }
};

// Owns its view, as a member, so the two share a lifetime and an owning thread. The calls that
// place, show or focus the control check the thread; the others just record.
struct FakeController : Fake<wu::ICoreWebView2Controller2_>, ThreadBound {
  FakeController() : Fake({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}) {}
  FakeView view;
  // Empty until the adapter sets a colour, so that a colour never set is not mistaken for black.
  std::optional<COREWEBVIEW2_COLOR> background;
  // Starts hidden, so a test that finds it visible knows that the adapter asked for it.
  bool visible = false, closed = false;
  int moves = 0;
  std::vector<bool> shown;  // every visibility asked for, in order
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view.AddRef();
    *out = &view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override {
    // The rectangle itself is dropped; what counts here is the thread it came from.
    return onOwner() ? S_OK : RPC_E_WRONG_THREAD;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (!onOwner()) return RPC_E_WRONG_THREAD;
    visible = v;
    shown.push_back(v == TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    return onOwner() ? S_OK : RPC_E_WRONG_THREAD;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Just a flag: the view and its handlers stay usable, which lets the tests send events that
    // arrive after closing.
    closed = true;
    return S_OK;
  }
};

struct FakeResponse : Fake<wu::ICoreWebView2WebResourceResponse_> {
  FakeResponse() : Fake({IID_ICoreWebView2WebResourceResponse}) {}
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

// Makes controllers and responses for the adapter. Both controllers exist from the start and are
// handed out in turn, so a test can look into either without asking the adapter.
struct FakeEnvironment : Fake<wu::ICoreWebView2Environment_> {
  FakeEnvironment() : Fake({IID_ICoreWebView2Environment}) {}
  FakeController controller, second;  // the first controller made, and the one after it
  std::vector<HWND> parents;          // the window of each controller asked for
  // A deque, because adding at its end does not move the elements already there: the adapter and
  // the request arguments hold pointers to earlier responses.
  std::deque<FakeResponse> responses;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Noted before the choice below, which counts on it: with one entry the main controller is
    // given, with two the sibling's.
    parents.push_back(parent);
    // The handler runs before this call returns. Together with the environment's handler, which
    // does the same, it makes `ready` run inside startWebView2, before the caller has the host in
    // hand; no message loop is needed.
    return done->Invoke(S_OK, parents.size() == 1 ? &controller : &second);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    FakeResponse& r = responses.emplace_back();
    // The texts are copied, since the pointers need to be good only for the length of the call.
    r.status = status;
    r.reason = reason;
    r.headers = headers;
    char buf[256];
    ULONG got = 0;
    // Reading at the end of a stream can still count as success, so it is the zero length that
    // ends the loop. "not found\n" takes one read of 10 bytes and one of none; a body over 256
    // bytes comes in pieces. Without a stream the body stays empty.
    while (content && SUCCEEDED(content->Read(buf, sizeof(buf), &got)) && got > 0) {
      r.body.append(buf, got);
    }
    r.AddRef();
    *out = &r;
    return S_OK;
  }
};

struct FakeRequest : Fake<wu::ICoreWebView2WebResourceRequest_> {
  FakeRequest(std::string u, std::string m)
      : Fake({IID_ICoreWebView2WebResourceRequest}), uri(std::move(u)), method(std::move(m)) {}
  std::string uri, method;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = coText(method);
    return S_OK;
  }
};

// The arguments of one request event. The request lives inside them, so they must outlast the
// handler's call and anything that keeps the request.
struct FakeRequestArgs : Fake<wu::ICoreWebView2WebResourceRequestedEventArgs_> {
  FakeRequestArgs(std::string uri, std::string method)
      : Fake({IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request(std::move(uri), std::move(method)) {}
  FakeRequest request;
  // Null until the adapter answers. It is kept without a reference of its own, which suffices
  // because the environment owns its responses until the Rig goes.
  ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request.AddRef();
    *out = &request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = r;
    return S_OK;
  }
};

struct FakeNavigationArgs : Fake<wu::ICoreWebView2NavigationStartingEventArgs_> {
  explicit FakeNavigationArgs(std::string u)
      : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), uri(std::move(u)) {}
  std::string uri;
  // Empty when the adapter never called put_Cancel, which for the control means the same as FALSE:
  // the navigation goes on.
  std::optional<BOOL> cancel;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
};

struct FakeMessageArgs : Fake<wu::ICoreWebView2WebMessageReceivedEventArgs_> {
  FakeMessageArgs(std::string s, std::string j)
      : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source(std::move(s)),
        json(std::move(j)) {}
  // Both as the control would report them: where the message came from, and its body already as
  // JSON text.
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

struct FakeProcessFailedArgs : Fake<wu::ICoreWebView2ProcessFailedEventArgs_> {
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k)
      : Fake({IID_ICoreWebView2ProcessFailedEventArgs}), kind(k) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

// The loader's entry point, handing out the one fake environment of the running test.
FakeEnvironment* gEnvironment = nullptr;
// Written by each creation call and not cleared between tests, so it means something only after a
// start.
std::wstring gUserDataFolder;
// The Rig's constructor sets it back to success, so a test that wants a failure sets it after
// building the Rig and before start().
HRESULT gCreateResult = S_OK;

int gEnvironmentsMade = 0;

HRESULT STDAPICALLTYPE
fakeCreateEnvironment(PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Counted before the result is looked at, so a failed attempt counts as well.
  ++gEnvironmentsMade;
  // A null folder is noted as an empty text, since a wstring cannot be built from a null pointer.
  gUserDataFolder = userDataFolder ? userDataFolder : L"";
  // Here `done` is not called: the failure comes by the return value alone, and the adapter has to
  // report it from there.
  if (FAILED(gCreateResult)) return gCreateResult;
  return done->Invoke(S_OK, gEnvironment);
}

const PageFile kFiles[] = {
    {"assets/app.js", "text/javascript; charset=utf-8", "export{}"},
    {"index.html", "text/html; charset=utf-8", "<!doctype html>"},
};

// One run of the adapter with everything its callbacks reported. `host` is declared last and so
// destroyed first, while the fakes it points to and the lists its callbacks write to are still
// there.
struct Rig {
  FakeEnvironment env;
  std::vector<std::string> readyErrors;
  int readyCount = 0;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> notices;
  std::unique_ptr<WebViewHost> host;

  // The globals outlive a test, so each Rig sets them afresh; two Rigs at once would share them.
  Rig() {
    gEnvironment = &env;
    gCreateResult = S_OK;
    gEnvironmentsMade = 0;
  }
  ~Rig() { gEnvironment = nullptr; }

  // Starts the adapter as the window does, with a null window since the fakes draw nothing. A test
  // that gives `onMessage` takes the messages itself, and `messages` then stays empty.
  void start(std::function<void(std::string_view, std::string_view)> onMessage = {}) {
    WebView2Functions f;
    f.createEnvironment = fakeCreateEnvironment;
    WebViewOptions options;
    options.userDataFolder = "C:\\Users\\u\\AppData\\Roaming\\orvask.exe";
    // Four different numbers, so that two swapped colour channels would show.
    options.background = Rgba{244, 246, 249, 255};
    WebViewCallbacks cb;
    cb.ready = [this](Status s) {
      ++readyCount;
      if (!s) readyErrors.push_back(s.error().message());
    };
    cb.request = [](std::string_view method, std::string_view url) {
      return pageResponse(kFiles, "default-src 'self'", method, url);
    };
    cb.mayNavigate = [](std::string_view url) { return mayNavigateToUrl(url); };
    cb.message = onMessage ? onMessage : [this](std::string_view s, std::string_view j) {
      messages.emplace_back(s, j);
    };
    cb.notice = [this](std::string_view text) { notices.emplace_back(text); };
    host = startWebView2(f, nullptr, options, std::move(cb));
  }
  FakeView& view() { return env.controller.view; }
};

TEST(WebView2Adapter, SetsTheViewUpAndRegistersEveryHandler) {
  Rig rig;
  rig.start();
  ASSERT_EQ(rig.readyCount, 1);
  EXPECT_TRUE(rig.readyErrors.empty());
  EXPECT_EQ(gUserDataFolder, L"C:\\Users\\u\\AppData\\Roaming\\orvask.exe");

  const std::map<std::string, BOOL> want = {
      {"AreDefaultContextMenusEnabled", FALSE},
      {"AreDevToolsEnabled", FALSE},
      {"IsStatusBarEnabled", FALSE},
      {"IsZoomControlEnabled", FALSE},
      {"AreHostObjectsAllowed", FALSE},
      {"IsWebMessageEnabled", TRUE},
      {"AreBrowserAcceleratorKeysEnabled", FALSE},
      {"IsPinchZoomEnabled", TRUE},
  };
  // The whole map is compared, so a setting too many fails just as one too few or one with the
  // wrong value does.
  EXPECT_EQ(rig.view().settings.set, want);

  FakeView& v = rig.view();
  EXPECT_NE(v.requested.handler, nullptr);
  EXPECT_NE(v.navigation.handler, nullptr);
  EXPECT_NE(v.message.handler, nullptr);
  EXPECT_NE(v.newWindow.handler, nullptr);
  EXPECT_NE(v.download.handler, nullptr);
  EXPECT_NE(v.processFailed.handler, nullptr);
  // Exactly one filter, for the page's whole host and for every kind of resource, so that scripts
  // and styles reach the window's rules as the document does.
  ASSERT_EQ(v.filters.size(), 1u);
  EXPECT_EQ(v.filters[0].first, L"https://orvask.invalid/*");
  EXPECT_EQ(v.filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EXPECT_EQ(v.navigated, std::vector<std::wstring>{L"https://orvask.invalid/"});

  ASSERT_TRUE(rig.env.controller.background.has_value());
  const COREWEBVIEW2_COLOR c = *rig.env.controller.background;
  // The control's colour names alpha first while Rgba has it last: {244, 246, 249, 255} must
  // arrive as A 255, R 244, G 246, B 249.
  EXPECT_EQ(std::vector<int>({c.A, c.R, c.G, c.B}), std::vector<int>({255, 244, 246, 249}));
  EXPECT_TRUE(rig.env.controller.visible);

  rig.host->close();
  EXPECT_TRUE(rig.env.controller.closed);
}

TEST(WebView2Adapter, ASiblingSharesTheEnvironmentAndHearsItsPageClose) {
  Rig rig;
  rig.start();
  // The main view has no close handler: window.close() from its page stays ignored.
  EXPECT_EQ(rig.view().closeRequested.handler, nullptr);

  int ready = 0, closes = 0;
  std::vector<std::pair<std::string, std::string>> messages;
  WebViewOptions options;
  options.startUrl = "https://orvask.invalid/#quick";
  WebViewCallbacks cb;
  // A failure subtracts 100, so that no later success could bring the sum back to the expected 1.
  cb.ready = [&](Status s) { ready += s ? 1 : -100; };
  cb.message = [&](std::string_view src, std::string_view json) {
    messages.emplace_back(src, json);
  };
  // Giving this callback is what makes the adapter register for the event; the main view above
  // gave none and has no handler.
  cb.closeRequested = [&] { ++closes; };
  // No window stands behind this number. It only has to differ from the main view's null, so that
  // the parents can be told apart.
  HWND quickWindow = reinterpret_cast<HWND>(0x1234);
  auto quick = rig.host->startSibling(quickWindow, options, std::move(cb));
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(gEnvironmentsMade, 1) << "one environment, so one set of browser processes";
  // The main view's window first, then the sibling's: the second controller came from the same
  // environment but was asked for with its own window.
  EXPECT_EQ(rig.env.parents, (std::vector<HWND>{nullptr, quickWindow}));

  FakeView& v = rig.env.second.view;
  EXPECT_EQ(v.navigated, std::vector<std::wstring>{L"https://orvask.invalid/#quick"});
  EXPECT_EQ(v.settings.set.at("AreDevToolsEnabled"), FALSE) << "guarded as the main view is";
  ASSERT_EQ(v.filters.size(), 1u);
  ASSERT_NE(v.closeRequested.handler, nullptr);
  v.closeRequested.handler->Invoke(&v, nullptr);
  EXPECT_EQ(closes, 1);
  // Its messages are its own, not the main view's.
  FakeMessageArgs call("https://orvask.invalid/", R"({"id":1,"op":"ListSnippets","args":[]})");
  v.message.handler->Invoke(&v, &call);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(rig.messages.empty());

  // Hidden: told so and asked to keep little memory; shown: the level is normal before it paints.
  quick->setVisible(false);
  quick->parentMoved();
  EXPECT_EQ(rig.env.second.moves, 1);
  quick->setVisible(true);
  // The first true comes from the set-up, before the two calls here. No memory level went with it,
  // so the levels below hold just two entries for three changes of visibility.
  EXPECT_EQ(rig.env.second.shown, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(v.memoryLevels, (std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL>{
                                COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW,
                                COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL}));

  quick->close();
  EXPECT_TRUE(rig.env.second.closed);
  // Closing the sibling leaves the main view running; the reverse order is not tried here.
  EXPECT_FALSE(rig.env.controller.closed);
  v.closeRequested.handler->Invoke(&v, nullptr);
  EXPECT_EQ(closes, 1) << "no callback after close";
  rig.host->close();
  // Once the main host is closed it makes no further sibling and says so with null, which callers
  // have to check.
  EXPECT_EQ(rig.host->startSibling(quickWindow, options, {}), nullptr);
}

TEST(WebView2Adapter, AFailedCreationIsReported) {
  Rig rig;
  gCreateResult = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  rig.start();
  // Exactly one report: the failure reaches `ready` once, as an error and not as a missing call.
  ASSERT_EQ(rig.readyErrors.size(), 1u);
  EXPECT_TRUE(rig.readyErrors[0].starts_with("cannot create the web view's environment"))
      << rig.readyErrors[0];
}

TEST(WebView2Adapter, RoutesResourceRequestsToTheHostRules) {
  Rig rig;
  rig.start();
  struct Case {
    std::string url, method;
    int status;
    std::string body;
  };
  // The root stands for index.html, a name outside the table gives 404, and a method other than
  // GET on a page that exists gives 405, so the method matters even where the file is known.
  const Case cases[] = {
      {"https://orvask.invalid/assets/app.js", "GET", 200, "export{}"},
      {"https://orvask.invalid/", "GET", 200, "<!doctype html>"},
      {"https://orvask.invalid/secret.txt", "GET", 404, "not found\n"},
      {"https://orvask.invalid/", "POST", 405, "method not allowed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.method);
    FakeRequestArgs args(c.url, c.method);
    ASSERT_EQ(rig.view().requested.handler->Invoke(&rig.view(), &args), S_OK);
    ASSERT_NE(args.response, nullptr);
    const FakeResponse& r = rig.env.responses.back();
    // The response made last must be the very one put into the arguments; making it without
    // handing it over would leave the page waiting.
    EXPECT_EQ(args.response, &r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Checked for the refusals too: the 404 and 405 answers carry the same protective headers as
    // the files.
    EXPECT_NE(r.headers.find(L"X-Content-Type-Options: nosniff"), std::wstring::npos);
    EXPECT_NE(r.headers.find(L"Content-Security-Policy: default-src 'self'"), std::wstring::npos);
  }
  EXPECT_EQ(rig.env.responses.front().reason, L"OK");
}

TEST(WebView2Adapter, CancelsNavigationsOffThePage) {
  Rig rig;
  rig.start();
  struct Case {
    std::string url;
    bool cancelled;
  };
  // The third case has the page's own host and names a file that is served as a resource. It is
  // cancelled all the same: the view may navigate to its document, not to one of the document's
  // parts.
  const Case cases[] = {
      {"https://orvask.invalid/", false},
      {"https://example.com/", true},
      {"https://orvask.invalid/assets/app.js", true},
      {"file:///C:/Windows/win.ini", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FakeNavigationArgs args(c.url);
    ASSERT_EQ(rig.view().navigation.handler->Invoke(&rig.view(), &args), S_OK);
    // Leaving the event alone and putting FALSE both count as letting the navigation go on.
    EXPECT_EQ(args.cancel.value_or(FALSE) == TRUE, c.cancelled);
  }
}

TEST(WebView2Adapter, AnswersAWebMessageWithPostWebMessageAsJson) {
  Rig rig;
  std::deque<std::function<void()>> windowQueue;
  // The queue plays the window's message queue: work posted by the runner is kept until the test
  // runs it. Returning true tells the runner that the work was accepted.
  TaskRunner tasks([&](std::function<void()> w) {
    windowQueue.push_back(std::move(w));
    return true;
  });
  // The reply's lambda looks up rig.host when it runs, so the bridge can be made before start()
  // has set the host.
  CallBridge bridge(
      [](const BridgeMessage& m) { return Answered(R"({"result":")" + m.op + R"("})"); }, tasks,
      [&](const std::string& json) { rig.host->postJson(json); });
  // Whether a message may be answered is the window's to judge (by its source, passed on as
  // it came); the window session shows a stranger's message going unanswered.
  std::vector<std::string> sources;
  rig.start([&](std::string_view source, std::string_view json) {
    sources.emplace_back(source);
    bridge.receive(json);
  });
  FakeMessageArgs call("https://orvask.invalid/", R"({"id":4,"op":"ListSnippets","args":[]})");
  ASSERT_EQ(rig.view().message.handler->Invoke(&rig.view(), &call), S_OK);
  EXPECT_EQ(sources, std::vector<std::string>{"https://orvask.invalid/"});
  // The call runs on a task; its reply reaches the control only through the window's thread.
  for (int i = 0; i < 500 && windowQueue.empty(); ++i) Sleep(10);
  ASSERT_EQ(windowQueue.size(), 1u);
  // Run on the test's thread, which made the fakes. Posted straight from the task's thread, the
  // reply would be refused with RPC_E_WRONG_THREAD.
  windowQueue.front()();
  // The bridge puts the call's id in front of the handler's answer: id 4 and
  // {"result":"ListSnippets"} become one object, by which the page matches the reply to its call.
  EXPECT_EQ(rig.view().posted, std::vector<std::wstring>{LR"({"id":4,"result":"ListSnippets"})"});
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_TRUE(tasks.close(std::chrono::seconds(5)));
}

TEST(WebView2Adapter, AMessageRefusedByTheControlIsLogged) {
  Rig rig;
  rig.start();
  // From another thread than the window's: the control refuses, and the page hears nothing.
  std::thread([&] { rig.host->postJson(R"({"event":"summon"})"); }).join();
  // The thread was joined above, so what it did is complete and can be read here.
  EXPECT_TRUE(rig.view().posted.empty());
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_TRUE(rig.notices[0].starts_with("cannot post a message to the page")) << rig.notices[0];
}

TEST(WebView2Adapter, NoCallbackRunsAfterClose) {
  Rig rig;
  rig.start();
  rig.host->close();
  FakeMessageArgs call("https://orvask.invalid/", R"({"id":1,"op":"ListSnippets","args":[]})");
  rig.view().message.handler->Invoke(&rig.view(), &call);
  FakeRequestArgs request("https://orvask.invalid/", "GET");
  rig.view().requested.handler->Invoke(&rig.view(), &request);
  EXPECT_TRUE(rig.messages.empty());
  // After closing, the request is left without a response instead of being answered by a window
  // that is going away.
  EXPECT_EQ(request.response, nullptr);
}

TEST(WebView2Adapter, ADeadOrHungPageIsLoadedAgainAFewTimesInARow) {
  Rig rig;
  rig.start();
  FakeView& v = rig.view();
  const std::wstring start = L"https://orvask.invalid/";
  // Plays one failure of the given kind. The handler has to return S_OK whether or not it loads
  // the page again, so the outcome is read from `navigated` and the notices.
  auto fail = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    FakeProcessFailedArgs args(kind);
    ASSERT_EQ(v.processFailed.handler->Invoke(&v, &args), S_OK);
  };
  // Processes that come back by themselves, or a browser that a reload cannot reach: no reload.
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  // One entry, from the start. These three failures also use up none of the reloads, as the three
  // granted below show.
  EXPECT_EQ(v.navigated, std::vector<std::wstring>{start});

  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);  // a fourth at once: left down
  // One load at the start and three reloads for four failures. An exit and a hang count in the
  // same row, so mixing them gains no extra reload.
  EXPECT_EQ(v.navigated, std::vector<std::wstring>(4, start));
  // The GPU and frame failures leave no notice at all. The browser's end is told although nothing
  // is loaded again, because there the user has to act.
  EXPECT_EQ(rig.notices, (std::vector<std::string>{
                             "the web view's browser process ended; restart Orvask",
                             "the page's process ended; loading it again",
                             "the page stopped responding; loading it again",
                             "the page's process ended; loading it again",
                             "the page's process ended again; it is not loaded again",
                         }));

  rig.host->close();
  fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(v.navigated.size(), 4u);
}

}  // namespace
}  // namespace orvask
