// What the Windows window serves and allows, as plain rules over texts: the page's origin, the
// answer to each of its requests, which navigations may go on, and where the web view keeps its
// storage. No Windows header here, so the rules build and are tested on every platform.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace orvask {

// The page lives on a name under ".invalid", which is reserved never to resolve: a request the
// web view does not hand to the window can reach no one, and no real site shares the origin or
// its local storage.
inline constexpr std::string_view kPageOrigin = "https://orvask.invalid";
inline constexpr std::string_view kPageStartUrl = "https://orvask.invalid/";
// The web view's request filter: every request on the page's origin comes to the window.
inline constexpr std::string_view kPageRequestFilter = "https://orvask.invalid/*";

// The oldest web view runtime the page works with.
inline constexpr std::string_view kWebViewRuntimeFloor = "94.0.992.31";

struct PageResponse {
  int status = 404;
  std::string_view reason;
  std::string_view body;  // an embedded file or a literal: lives as long as the process
  std::vector<std::pair<std::string, std::string>> headers;

  // The headers as the web view takes them: "Name: value" lines joined by CR LF.
  std::string headerText() const;
};

// True when `url` is on the page's origin, with `path` set to its path part ("" for the bare
// origin; query and fragment cut off).
bool pageRequestPath(std::string_view url, std::string_view& path);

// The answer to a request of the page: the embedded file that the URL names exactly, with the
// content policy, nosniff, no caching and its type; 404 for any other URL or name, 405 for a
// method other than GET and HEAD. The same headers as on every other desktop.
PageResponse pageResponse(std::span<const PageFile> files, std::string_view contentSecurityPolicy,
                          std::string_view method, std::string_view url);

// Whether a top-level navigation may go on: only to the page's document on its origin. Anything
// else would leave the window without the app and with no way back.
bool mayNavigateToUrl(std::string_view url);

// Whether a message came from the page (its frame's URL is on the page's origin).
bool isPageUrl(std::string_view url);

// Where earlier versions kept the web view's storage: a folder named after the executable's file
// name (as "orvask.exe") inside the roaming application data folder. Both paths use the separators they
// came with; the result joins them with a backslash.
std::string webViewDataFolder(std::string_view roamingFolder, std::string_view executablePath);

// A tray entry's label (where "_" marks a mnemonic and "__" is an underscore) as a Win32 menu
// shows it, where "&" marks the mnemonic and "&&" is an ampersand.
std::string win32MenuLabel(std::string_view label);

// Whether the page is loaded again after its process died. A page that keeps dying right after
// it loads would keep the window busy reloading for nothing: after `kMaxInARow` reloads with
// less than `kSettled` between them it stays down; a page that ran that long counts afresh.
class PageRestarts {
 public:
  static constexpr int kMaxInARow = 3;
  static constexpr std::chrono::seconds kSettled{60};

  bool shouldReload(std::chrono::steady_clock::time_point now);

 private:
  int inARow_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace orvask
