// The WebView2 control behind the WebViewHost interface. Only the adapter's source includes the
// SDK's header; here its types are only named.
#pragma once

#include <windows.h>

#include <memory>

#include "shell/win32/web_view_host.hpp"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace orvask {

// The entry points of WebView2Loader.dll that the shell uses; tests give fakes.
struct WebView2Functions {
  HRESULT(STDAPICALLTYPE* createEnvironment)
  (PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) = nullptr;
  HRESULT(STDAPICALLTYPE* availableVersion)(PCWSTR browserFolder, LPWSTR* version) = nullptr;
  HRESULT(STDAPICALLTYPE* compareVersions)(PCWSTR a, PCWSTR b, int* result) = nullptr;
};

// Starts creating the control in `window` (a child filling the bounds it is given); `callbacks`
// tell how it went and carry its events. The control's settings: no context menu, developer
// tools, status bar, zoom control, browser keys, host objects, new windows or downloads; pinch
// zoom on; the page's requests answered by the window alone. A page whose process died or hung
// is loaded again, a few times in a row at most (PageRestarts). WebViewHost::startSibling makes
// another control in the same environment, with the same settings.
std::unique_ptr<WebViewHost> startWebView2(const WebView2Functions& functions, HWND window,
                                           const WebViewOptions& options,
                                           WebViewCallbacks callbacks);

}  // namespace orvask
