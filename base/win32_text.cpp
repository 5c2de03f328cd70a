// UTF-8 and UTF-16 conversions for the wide Win32 API, and Win32 error codes as Errors.
#include "base/win32_text.hpp"

#include <windows.h>

#include <cerrno>

namespace orvask::win32 {

std::wstring widen(std::string_view utf8) {
  // A length of 0 makes the API call fail rather than return nothing, so empty text is answered
  // here.
  if (utf8.empty()) return {};
  // The first call has no output buffer and only measures. Because the length is passed
  // explicitly, the view needs no terminating zero and n counts none: a three-byte kanji adds 1 to
  // n, a four-byte emoji adds 2 (a surrogate pair).
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Measures, then converts, as widen() does. The last two arguments must stay null, since the
  // call fails for CP_UTF8 when either is set.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

int errnoOf(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    // A file marked for deletion keeps its name until its last handle closes; callers see it as
    // already gone.
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    // Codes for something held by another user or not finished yet, as opposed to a refusal that
    // would stay.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

Error systemError(std::string_view op, std::string_view path, unsigned long code) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(echoed(path));
  // With ALLOCATE_BUFFER the function stores the address of its own buffer here, hence the cast of
  // &buf below. IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are
  // passed for them.
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // If no text was found, buf stays null and the view is empty, so the message ends in "error
  // <code>" instead.
  std::wstring_view reason(buf, buf != nullptr ? n : 0);
  // The system's texts end in a full stop and a line break.
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                             reason.back() == L' ' || reason.back() == L'.')) {
    reason.remove_suffix(1);
  }
  text.append(": ");
  if (reason.empty()) {
    text.append("error ").append(std::to_string(code));
  } else {
    text.append(narrow(reason));
  }
  // reason points into buf, so this must come after narrow() has copied the text out.
  if (buf != nullptr) ::LocalFree(buf);
  return Error(std::move(text), errnoOf(code));
}

Error lastError(std::string_view op, std::string_view path) {
  return systemError(op, path, ::GetLastError());
}

}  // namespace orvask::win32
