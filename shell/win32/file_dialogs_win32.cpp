// The common item dialogs for choosing a file to save to or to open, with UTF-8 in and out.
#include "shell/win32/file_dialogs_win32.hpp"

#include <shobjidl.h>
#include <windows.h>

#include <vector>

#include "shell/common/file_names.hpp"
#include "shell/win32/long_path.hpp"
#include "base/win32_text.hpp"

namespace orvask::win32 {

namespace {

// Owns one COM interface pointer.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Enters a single-threaded apartment for the time of one dialog, unless the thread is in one.
class Apartment {
 public:
  Apartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

std::unexpected<Error> comFail(std::string_view op, HRESULT hr) {
  return std::unexpected(systemError(op, "", static_cast<unsigned long>(hr)));
}

Result<std::string> show(HWND owner, const DialogOptions& options, bool save) {
  Apartment apartment;
  if (apartment.result() == RPC_E_CHANGED_MODE) {
    return fail("show the file dialog: the thread is in a multi-threaded COM apartment");
  }
  if (FAILED(apartment.result())) return comFail("start COM", apartment.result());

  ComRef<IFileDialog> dialog;
  HRESULT hr = ::CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IFileDialog, dialog.out());
  if (FAILED(hr)) return comFail("create the file dialog", hr);

  // Only file system paths can be handed back; the system's defaults stay otherwise (the save
  // dialog asks before overwriting, the open dialog wants an existing file).
  FILEOPENDIALOGOPTIONS flags = 0;
  if (FAILED(hr = dialog->GetOptions(&flags))) return comFail("read the dialog's options", hr);
  if (!save && options.chooseFolder) flags |= FOS_PICKFOLDERS;
  if (FAILED(hr = dialog->SetOptions(flags | FOS_FORCEFILESYSTEM))) {
    return comFail("set the dialog's options", hr);
  }
  if (!options.title.empty()) {
    if (FAILED(hr = dialog->SetTitle(widen(options.title).c_str()))) {
      return comFail("set the dialog's title", hr);
    }
  }

  // The wide texts must outlive SetFileTypes' use of the specs.
  std::vector<std::wstring> texts;
  texts.reserve(options.filters.size() * 2);
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const FileFilter& f : options.filters) {
    const std::wstring& name = texts.emplace_back(widen(f.displayName));
    const std::wstring& pattern = texts.emplace_back(widen(f.pattern));
    specs.push_back(COMDLG_FILTERSPEC{name.c_str(), pattern.c_str()});
  }
  if (!specs.empty()) {
    if (FAILED(hr = dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data())) ||
        FAILED(hr = dialog->SetFileTypeIndex(1))) {
      return comFail("set the dialog's file types", hr);
    }
    // The dialog itself adds it to a name typed without an extension, before it asks about
    // overwriting, so the question is about the file that will be written.
    const std::string ext = filterExtension(options.filters.front().pattern);
    if (save && !ext.empty()) {
      if (FAILED(hr = dialog->SetDefaultExtension(widen(ext.substr(1)).c_str()))) {
        return comFail("set the dialog's default extension", hr);
      }
    }
  }
  if (!options.defaultFileName.empty()) {
    if (FAILED(hr = dialog->SetFileName(widen(options.defaultFileName).c_str()))) {
      return comFail("set the dialog's file name", hr);
    }
  }
  if (!options.defaultFolder.empty()) {
    // A folder that is not there any more is no reason to refuse the dialog: it opens where the
    // system would have opened it.
    ComRef<IShellItem> folder;
    if (SUCCEEDED(::SHCreateItemFromParsingName(widen(options.defaultFolder).c_str(), nullptr,
                                                IID_IShellItem, folder.out()))) {
      (void)dialog->SetFolder(folder.get());
    }
  }

  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return comFail("show the file dialog", hr);

  ComRef<IShellItem> chosen;
  if (FAILED(hr = dialog->GetResult(reinterpret_cast<IShellItem**>(chosen.out())))) {
    return comFail("read the chosen file", hr);
  }
  PWSTR path = nullptr;
  if (FAILED(hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return comFail("read the chosen file's path", hr);
  }
  // A chosen path past MAX_PATH opens only in its long form unless the system allows long paths.
  std::string utf8 = longPathForm(narrow(path));
  ::CoTaskMemFree(path);
  return utf8;
}

}  // namespace

Result<std::string> SystemFileDialogs::Save(const DialogOptions& options) {
  return show(static_cast<HWND>(owner_), options, true);
}

Result<std::string> SystemFileDialogs::Open(const DialogOptions& options) {
  return show(static_cast<HWND>(owner_), options, false);
}

}  // namespace orvask::win32
