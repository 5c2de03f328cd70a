// Small rules about the names that the shell hands out or serves, kept apart from GTK so that
// they can be tested on their own.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/shell.hpp"

namespace orvask {

// The extension that a filter pattern such as "*.json" stands for (".json"), or "" when the
// pattern is not of the form "*.<ext>" with a plain extension.
std::string filterExtension(std::string_view pattern);

// A chosen save path with the first filter's extension added when its last element has no
// extension of its own ("backup" -> "backup.json"; "backup.txt" and "backup.json" stay).
std::string withDefaultExtension(std::string path, std::span<const FileFilter> filters);

// The page's own document, the one file that is ever shown as a whole page.
inline constexpr std::string_view kDocumentPath = "index.html";

// The page file path that a request path names (app:// in the window, http:// in the browser
// bridge): "/" and "" name "index.html", other paths lose their leading "/". The result is
// compared byte for byte with the embedded paths, so a path that is not exactly one of them
// (with "..", "%2e", "//" ...) finds nothing.
std::string_view pagePathOf(std::string_view requestPath);

// Whether a navigation to the app:// request path may load: only when it names the document
// ("/", "" or "/index.html"). Any other file, present or not, is only ever a part of the page;
// opened as a page of its own it would replace the app with a script's text or "not found" and
// leave no way back.
bool mayNavigateTo(std::string_view requestPath);

}  // namespace orvask
