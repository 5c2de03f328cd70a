// The web view as the window sees it: a few plain calls and callbacks over whatever control shows
// the page, so that the window needs no COM and its control can be replaced in tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "shell/win32/host_rules.hpp"
#include "base/error.hpp"

namespace orvask {

struct WebViewOptions {
  std::string userDataFolder;  // UTF-8
  Rgba background;
  std::string startUrl{kPageStartUrl};
  std::string requestFilter{kPageRequestFilter};
};

// Every callback runs on the window's thread, while the window's message loop runs.
struct WebViewCallbacks {
  // Set up, or failed to be: the view shows nothing until then.
  std::function<void(Status created)> ready;
  // One request under the filter: the answer to give.
  std::function<PageResponse(std::string_view method, std::string_view url)> request;
  // A top-level navigation about to start: false cancels it.
  std::function<bool(std::string_view url)> mayNavigate;
  // One message posted by a document in the view: the URL of its frame and the message as JSON.
  std::function<void(std::string_view source, std::string_view json)> message;
  // Something the user would want in the error log: the page's process died and what was done,
  // a message to the page that the control refused.
  std::function<void(std::string_view text)> notice;
  // The page asked to close its window (window.close()). Without it the control ignores that.
  std::function<void()> closeRequested;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Window thread only, and only after `ready` succeeded (earlier calls do nothing).
  virtual void setBounds(int left, int top, int right, int bottom) = 0;
  virtual void postJson(std::string_view json) = 0;
  virtual void focus() = 0;
  // Shown or hidden with its window: hidden, the page is told so (its visibility), paints
  // nothing and is asked to keep its memory low; shown, it is painted at once.
  virtual void setVisible(bool visible) = 0;
  // Its window moved: the control places its own pop-ups (a select's list, the input method's
  // window) and tells assistive tools where it is from where it was told last.
  virtual void parentMoved() = 0;
  // Ends the view; no callback runs afterwards.
  virtual void close() = 0;
  // Window thread, once `ready` succeeded: another view in the same environment, so in the same
  // browser process and with the same storage, filling `window`; its own `ready` says how it
  // went. Null when this view has no environment (not ready, or closed).
  virtual std::unique_ptr<WebViewHost> startSibling(void* window, const WebViewOptions& options,
                                                    WebViewCallbacks callbacks) = 0;
};

}  // namespace orvask
