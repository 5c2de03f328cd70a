// The page files held inside the executable: the page its build tree built (BUILD/page) as it was
// when the program was built, with the Content-Security-Policy that every response of the page
// carries.
#pragma once

#include <span>
#include <string_view>

#include "app/shell.hpp"

namespace orvask {

// Every file of the page, sorted by path ("assets/app.css", "assets/app.js", "index.html").
std::span<const PageFile> embeddedPageFiles();
// The policy text, one line without its line end.
std::string_view embeddedContentSecurityPolicy();

// The file whose path equals `path` exactly (relative, without a leading "/"), or null.
const PageFile* findPageFile(std::span<const PageFile> files, std::string_view path);

}  // namespace orvask
