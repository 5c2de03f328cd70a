// Windows only: the store's UTF-8 text to and from the UTF-16 of the wide Win32 API, and the one
// place where a Win32 error code becomes an Error.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvask::win32 {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The errno kind of a Win32 error code, so that isNotFound() and the other kinds read the same on
// every platform; EIO for codes without a kind of their own.
int errnoOf(unsigned long code);

// "<op> <path>: <the system's text>", carrying the errno kind of `code`.
Error systemError(std::string_view op, std::string_view path, unsigned long code);
// The same for GetLastError().
Error lastError(std::string_view op, std::string_view path);

}  // namespace orvask::win32
