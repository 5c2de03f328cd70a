// The WebView2 control behind WebViewHost: creation through the loader's environment, the
// control's settings, and its events turned into the plain callbacks. The one place that includes
// the SDK's header.
#include "shell/win32/webview2_adapter.hpp"

#include <WebView2.h>
#include <objbase.h>
#include <shlwapi.h>

#include <chrono>
#include <utility>

#include "base/win32_text.hpp"
#include "webview2_uuids.h"

namespace orvask {

namespace {

// An owned COM pointer: released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com&& o) noexcept {
    reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~Com() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  // Takes another reference, for a pointer that someone else owns.
  void share(T* p) {
    if (p) p->AddRef();
    reset(p);
  }
  T** out() {
    reset();
    return &p_;
  }
  template <class U>
  Com<U> as() const {
    Com<U> u;
    if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(u.out()));
    return u;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A text the control allocated and the caller frees.
class CoText {
 public:
  ~CoText() { CoTaskMemFree(p_); }
  LPWSTR* out() { return &p_; }
  std::string utf8() const { return p_ ? win32::narrow(p_) : std::string(); }

 private:
  LPWSTR p_ = nullptr;
};

// A handler object for one of the control's callback interfaces, each of which has one Invoke.
template <class I, class M = decltype(&I::Invoke)>
class Callback;

template <class I, class... A>
class Callback<I, HRESULT (I::*)(A...)> final : public I {
 public:
  template <class F>
  explicit Callback(F&& f) : fn_(std::forward<F>(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(I)) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(A...)> fn_;
  LONG refs_ = 1;
};

// A new handler; the caller's reference is released when the returned pointer goes.
template <class I, class F>
Com<I> callback(F&& f) {
  Com<I> c;
  c.reset(new Callback<I>(std::forward<F>(f)));
  return c;
}

Error failed(std::string_view what, HRESULT hr) {
  return win32::systemError(what, "", static_cast<unsigned long>(hr));
}

class WebView2Host final : public WebViewHost {
 public:
  WebView2Host(const WebView2Functions& functions, HWND window, WebViewOptions options,
               WebViewCallbacks callbacks)
      : functions_(functions),
        window_(window),
        options_(std::move(options)),
        callbacks_(std::move(callbacks)),
        alive_(std::make_shared<bool>(true)) {}

  // A sibling: the environment is there already, so only its controller is made.
  WebView2Host(const Com<ICoreWebView2Environment>& env, HWND window, WebViewOptions options,
               WebViewCallbacks callbacks)
      : window_(window),
        options_(std::move(options)),
        callbacks_(std::move(callbacks)),
        alive_(std::make_shared<bool>(true)) {
    env_.share(env.get());
  }

  ~WebView2Host() override { close(); }

  void start() {
    if (!functions_.createEnvironment) return fail(Error("WebView2Loader.dll has no entry point"));
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, alive](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          if (alive.expired()) return S_OK;
          if (FAILED(hr) || !env) {
            fail(failed("cannot create the web view's environment", FAILED(hr) ? hr : E_FAIL));
            return S_OK;
          }
          env_.share(env);
          createController();
          return S_OK;
        });
    const std::wstring folder = win32::widen(options_.userDataFolder);
    const HRESULT hr = functions_.createEnvironment(
        nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, done.get());
    if (FAILED(hr)) fail(failed("cannot create the web view's environment", hr));
  }

  void setBounds(int left, int top, int right, int bottom) override {
    if (controller_) controller_->put_Bounds(RECT{left, top, right, bottom});
  }

  // A refusal (the view gone, or a call from another thread than the window's) loses the
  // message: the page never hears of it, so the log must.
  void postJson(std::string_view json) override {
    if (!view_) return;
    const HRESULT hr = view_->PostWebMessageAsJson(win32::widen(json).c_str());
    if (FAILED(hr)) notice(failed("cannot post a message to the page", hr).message());
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void setVisible(bool visible) override {
    if (!controller_) return;
    // Hidden first and then asked to use little memory (caches purged), shown after its level is
    // normal again: the page never paints while told to starve.
    auto v19 = view_.as<ICoreWebView2_19>();
    if (visible && v19)
      v19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    controller_->put_IsVisible(visible ? TRUE : FALSE);
    if (!visible && v19)
      v19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  }

  void parentMoved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  std::unique_ptr<WebViewHost> startSibling(void* window, const WebViewOptions& options,
                                            WebViewCallbacks callbacks) override {
    if (!alive_ || !env_) return nullptr;
    auto sibling = std::make_unique<WebView2Host>(env_, static_cast<HWND>(window), options,
                                                  std::move(callbacks));
    sibling->createController();
    return sibling;
  }

  void close() override {
    if (!alive_) return;
    alive_.reset();  // every pending callback now sees its owner gone
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    env_.reset();
  }

 private:
  void fail(Error e) {
    if (callbacks_.ready) callbacks_.ready(std::unexpected(std::move(e)));
  }

  void createController() {
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, alive](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          if (alive.expired()) return S_OK;
          if (FAILED(hr) || !controller) {
            fail(failed("cannot create the web view", FAILED(hr) ? hr : E_FAIL));
            return S_OK;
          }
          controller_.share(controller);
          if (auto s = setUp(); !s) {
            fail(s.error());
            return S_OK;
          }
          if (callbacks_.ready) callbacks_.ready({});
          return S_OK;
        });
    const HRESULT hr = env_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(hr)) fail(failed("cannot create the web view", hr));
  }

  Status setUp() {
    HRESULT hr = controller_->get_CoreWebView2(view_.out());
    if (FAILED(hr) || !view_) return std::unexpected(failed("cannot reach the web view", hr));

    // The page's own colour shows until the page paints, and behind it while it resizes.
    if (auto c2 = controller_.as<ICoreWebView2Controller2>()) {
      const Rgba& bg = options_.background;
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, bg.r, bg.g, bg.b});
    }

    Com<ICoreWebView2Settings> settings;
    hr = view_->get_Settings(settings.out());
    if (FAILED(hr) || !settings)
      return std::unexpected(failed("cannot reach the view's settings", hr));
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Browser keys: reload, print, find, history, zoom, developer tools. The page's own keys
    // still reach it.
    if (auto s3 = settings.as<ICoreWebView2Settings3>()) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto s5 = settings.as<ICoreWebView2Settings5>()) s5->put_IsPinchZoomEnabled(TRUE);

    std::weak_ptr<bool> alive = alive_;
    EventRegistrationToken token{};
    auto onRequest = callback<ICoreWebView2WebResourceRequestedEventHandler>(
        [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          if (alive.expired() || !args) return S_OK;
          answerRequest(args);
          return S_OK;
        });
    hr = view_->add_WebResourceRequested(onRequest.get(), &token);
    if (FAILED(hr)) return std::unexpected(failed("cannot serve the page", hr));
    hr = view_->AddWebResourceRequestedFilter(win32::widen(options_.requestFilter).c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return std::unexpected(failed("cannot serve the page", hr));

    auto onNavigation = callback<ICoreWebView2NavigationStartingEventHandler>(
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (alive.expired() || !args) return S_OK;
          CoText uri;
          args->get_Uri(uri.out());
          if (!callbacks_.mayNavigate || !callbacks_.mayNavigate(uri.utf8())) {
            args->put_Cancel(TRUE);
          }
          return S_OK;
        });
    hr = view_->add_NavigationStarting(onNavigation.get(), &token);
    if (FAILED(hr)) return std::unexpected(failed("cannot watch the view's navigations", hr));

    auto onMessage = callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (alive.expired() || !args || !callbacks_.message) return S_OK;
          CoText source, json;
          args->get_Source(source.out());
          if (FAILED(args->get_WebMessageAsJson(json.out()))) return S_OK;
          callbacks_.message(source.utf8(), json.utf8());
          return S_OK;
        });
    hr = view_->add_WebMessageReceived(onMessage.get(), &token);
    if (FAILED(hr)) return std::unexpected(failed("cannot take the page's calls", hr));

    // A dead or hung page process would leave the window blank with no way to reload it.
    auto onFailed = callback<ICoreWebView2ProcessFailedEventHandler>(
        [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          if (alive.expired() || !args) return S_OK;
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
          pageProcessFailed(kind);
          return S_OK;
        });
    if (FAILED(view_->add_ProcessFailed(onFailed.get(), &token))) {
      notice("cannot watch the page's process; a crashed page stays blank");
    }

    // No second window, whatever it would show: the app is this one page.
    auto onNewWindow = callback<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (args) args->put_Handled(TRUE);
          return S_OK;
        });
    hr = view_->add_NewWindowRequested(onNewWindow.get(), &token);
    if (FAILED(hr)) return std::unexpected(failed("cannot refuse new windows", hr));

    // window.close() from the page: the window decides what closing means (the quick pick hides).
    if (callbacks_.closeRequested) {
      auto onClose = callback<ICoreWebView2WindowCloseRequestedEventHandler>(
          [this, alive](ICoreWebView2*, IUnknown*) {
            if (!alive.expired() && callbacks_.closeRequested) callbacks_.closeRequested();
            return S_OK;
          });
      hr = view_->add_WindowCloseRequested(onClose.get(), &token);
      if (FAILED(hr)) return std::unexpected(failed("cannot hear the page close its window", hr));
    }

    // Nothing the page shows is ever saved as a download; exports go through the bridge.
    if (auto v4 = view_.as<ICoreWebView2_4>()) {
      auto onDownload = callback<ICoreWebView2DownloadStartingEventHandler>(
          [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            if (args) {
              args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
            }
            return S_OK;
          });
      v4->add_DownloadStarting(onDownload.get(), &token);
    }

    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(TRUE);
    hr = view_->Navigate(win32::widen(options_.startUrl).c_str());
    if (FAILED(hr)) return std::unexpected(failed("cannot load the page", hr));
    return {};
  }

  void notice(std::string_view text) {
    if (callbacks_.notice) callbacks_.notice(text);
  }

  void pageProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Other processes (the GPU's, helpers') come back by themselves, and when the browser
    // process itself is gone the control is dead and a reload could not reach it.
    const bool exited = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (!exited && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        notice("the web view's browser process ended; restart Orvask");
      }
      return;
    }
    const std::string what = exited ? "the page's process ended" : "the page stopped responding";
    if (!restarts_.shouldReload(std::chrono::steady_clock::now())) {
      notice(what + " again; it is not loaded again");
      return;
    }
    notice(what + "; loading it again");
    view_->Navigate(win32::widen(options_.startUrl).c_str());
  }

  void answerRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request) return;
    CoText uri, method;
    request->get_Uri(uri.out());
    request->get_Method(method.out());
    PageResponse answer;
    if (callbacks_.request) answer = callbacks_.request(method.utf8(), uri.utf8());
    // The stream holds its own copy, so the answer may go when this returns.
    Com<IStream> body;
    body.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                 static_cast<UINT>(answer.body.size())));
    Com<ICoreWebView2WebResourceResponse> response;
    const HRESULT hr = env_->CreateWebResourceResponse(
        body.get(), answer.status, win32::widen(answer.reason).c_str(),
        win32::widen(answer.headerText()).c_str(), response.out());
    if (SUCCEEDED(hr) && response) args->put_Response(response.get());
  }

  WebView2Functions functions_;
  HWND window_;
  WebViewOptions options_;
  WebViewCallbacks callbacks_;
  std::shared_ptr<bool> alive_;  // gone once closed; callbacks hold it weakly
  PageRestarts restarts_;
  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
};

}  // namespace

std::unique_ptr<WebViewHost> startWebView2(const WebView2Functions& functions, HWND window,
                                           const WebViewOptions& options,
                                           WebViewCallbacks callbacks) {
  auto host = std::make_unique<WebView2Host>(functions, window, options, std::move(callbacks));
  host->start();
  return host;
}

}  // namespace orvask
