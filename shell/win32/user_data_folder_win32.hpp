// Where the web view keeps its storage (the page's preferences among it): a fixed folder under the
// local application data, %LOCALAPPDATA%\Orvask\WebView2. Local, because a roaming profile would
// sync a browser's cache; fixed, because a copy renamed to "orvask (1).exe" must find the same
// preferences. Earlier versions kept it in %AppData%\<exe name>; that folder is carried over once.
#pragma once

#include <span>
#include <string>

#include "base/error.hpp"

namespace orvask {

// The folder for the running program, with an earlier one carried over when there is no folder
// yet; "" when the system names no local application data folder (the control then picks its
// own). Failing to carry the old one over is not fatal: the view starts afresh and `problem`, when
// given, says why.
std::wstring webViewUserDataFolder(std::string* problem = nullptr);

// Moves the first of `oldFolders` that exists to `newFolder`, unless `newFolder` exists already;
// a move to another volume (a redirected %AppData%) copies instead and leaves the old folder.
// Returns whether anything was carried over.
[[nodiscard]] Result<bool> carryOverWebViewData(std::span<const std::wstring> oldFolders,
                                                const std::wstring& newFolder);

}  // namespace orvask
