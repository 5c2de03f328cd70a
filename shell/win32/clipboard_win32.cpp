// Putting text on the Win32 clipboard as CF_UNICODETEXT with CR LF line ends, waiting a bounded
// time while another program holds it open.
#include "shell/win32/clipboard_win32.hpp"

#include <windows.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "shell/win32/clipboard_text.hpp"
#include "base/win32_text.hpp"

namespace orvask::win32 {

namespace {

// A message-only window for a write that was given no owner; gone with the write.
class ScratchWindow {
 public:
  ScratchWindow()
      : hwnd_(::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr)) {}
  ~ScratchWindow() {
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  }
  ScratchWindow(const ScratchWindow&) = delete;
  ScratchWindow& operator=(const ScratchWindow&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

// Closes the clipboard on every way out of a write.
struct OpenedClipboard {
  ~OpenedClipboard() { ::CloseClipboard(); }
};

// The text as the clipboard holds it: UTF-16 with a terminating NUL, in movable global memory.
// Returns null (with the error set) when the memory cannot be had.
HGLOBAL globalText(const std::wstring& wide) {
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (mem == nullptr) return nullptr;
  void* p = ::GlobalLock(mem);
  if (p == nullptr) {
    ::GlobalFree(mem);
    return nullptr;
  }
  std::memcpy(p, wide.c_str(), bytes);
  ::GlobalUnlock(mem);
  return mem;
}

// Opens the clipboard for `owner`. Another program may hold it for a moment (a clipboard manager
// reading what the last program put there): tried again until `wait` is over.
Status openWithin(HWND owner, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!::OpenClipboard(owner)) {
    const DWORD code = ::GetLastError();
    if (std::chrono::steady_clock::now() >= deadline) {
      Error busy = systemError("open the clipboard", "", code);
      return fail("the clipboard is in use by another program (" + busy.message() + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

Status SystemClipboard::SetText(std::string_view text) {
  if (text.size() > INT_MAX / 2) return fail("set the clipboard: the text is too long");
  // Converted before the clipboard is taken, so that other programs wait for no work of ours.
  // Only the clipboard's copy gets CR LF: the stored text stays as it is.
  const std::wstring wide = widen(withWindowsLineEnds(text));

  std::optional<ScratchWindow> scratch;
  HWND owner = static_cast<HWND>(owner_);
  if (owner == nullptr) {
    scratch.emplace();
    owner = scratch->get();
    if (owner == nullptr)
      return std::unexpected(lastError("set the clipboard: create a window", ""));
  }

  if (auto opened = openWithin(owner, wait_); !opened) return opened;
  OpenedClipboard opened;
  if (!::EmptyClipboard()) return std::unexpected(lastError("empty the clipboard", ""));
  HGLOBAL mem = globalText(wide);
  if (mem == nullptr) return std::unexpected(lastError("set the clipboard", ""));
  if (::SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
    Error e = lastError("set the clipboard", "");
    ::GlobalFree(mem);  // still ours: the clipboard took nothing
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<std::string> SystemClipboard::Text() {
  std::optional<ScratchWindow> scratch;
  HWND owner = static_cast<HWND>(owner_);
  if (owner == nullptr) {
    scratch.emplace();
    owner = scratch->get();
  }
  if (auto opened = openWithin(owner, wait_); !opened) return std::unexpected(opened.error());
  OpenedClipboard opened;
  HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::string();  // no text there
  const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data));
  if (wide == nullptr) return std::string();
  // Bounded by the memory's own size: a text without its NUL must not be read past.
  const std::size_t units = ::GlobalSize(data) / sizeof(wchar_t);
  std::size_t n = 0;
  while (n < units && wide[n] != L'\0') ++n;
  std::string text = narrow(std::wstring_view(wide, n));
  ::GlobalUnlock(data);
  return text;
}

}  // namespace orvask::win32
