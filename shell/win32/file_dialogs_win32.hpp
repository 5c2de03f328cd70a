// Windows only: the common save and open dialogs as the window host needs them, behind a small
// interface so that the host can be given a double in its tests.
#pragma once

#include <string>

#include "app/shell.hpp"
#include "base/error.hpp"

namespace orvask::win32 {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Each shows its dialog and waits for the user: the chosen full path (UTF-8), "" when the user
  // cancelled, an error when the dialog cannot be shown. The save dialog adds the first filter's
  // extension to a name typed without one.
  [[nodiscard]] virtual Result<std::string> Save(const DialogOptions& options) = 0;
  [[nodiscard]] virtual Result<std::string> Open(const DialogOptions& options) = 0;
};

// IFileSaveDialog and IFileOpenDialog, modal to `owner` (an HWND; null: no owner). Call them on
// the window's thread: a dialog needs a thread that pumps messages, and one in a single-threaded
// COM apartment (entered here when the thread is in none yet).
class SystemFileDialogs final : public FileDialogs {
 public:
  explicit SystemFileDialogs(void* owner = nullptr) : owner_(owner) {}
  [[nodiscard]] Result<std::string> Save(const DialogOptions& options) override;
  [[nodiscard]] Result<std::string> Open(const DialogOptions& options) override;

 private:
  void* const owner_;
};

}  // namespace orvask::win32
