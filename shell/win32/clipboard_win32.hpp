// Windows only: the clipboard as the window host needs it, text in and text read, behind a small
// interface so that the host can be given a double in its tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvask::win32 {

// How long a write waits for another program to let go of the clipboard.
inline constexpr std::chrono::milliseconds kClipboardWait{1000};

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Replaces the clipboard's content with `text` (UTF-8) as Unicode text, its lines ended by
  // CR LF. Safe from any thread.
  [[nodiscard]] virtual Status SetText(std::string_view text) = 0;
  // The clipboard's Unicode text as UTF-8, CR LF as it came; "" when it holds none.
  [[nodiscard]] virtual Result<std::string> Text() { return std::string(); }
};

// The system clipboard. `owner` is the HWND that owns what is put there (the main window); with
// none, each write makes a hidden window of its own for the time it holds the clipboard, since a
// clipboard opened for no window cannot be given data.
class SystemClipboard final : public ClipboardWriter {
 public:
  explicit SystemClipboard(void* owner = nullptr, std::chrono::milliseconds wait = kClipboardWait)
      : owner_(owner), wait_(wait) {}
  [[nodiscard]] Status SetText(std::string_view text) override;
  [[nodiscard]] Result<std::string> Text() override;

 private:
  void* const owner_;
  const std::chrono::milliseconds wait_;
};

}  // namespace orvask::win32
