// The folder watch's thread: the changes read a batch at a time until it is told to stop.
#include "shell/win32/folder_watch.hpp"

#include <algorithm>
#include <future>
#include <vector>

#include "base/win32_text.hpp"
#include "store/temp_files.hpp"

namespace orvask {

FolderWatch::FolderWatch(const std::string& file, std::function<void(std::string)> written)
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), onWritten_(std::move(written)) {
  // The root itself for a file at a drive's root: cut at its last separator, its path would end
  // as "E:", which names that drive's current folder.
  const std::wstring folder = win32::widen(folderOf(file));
  dir_ = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (dir_ == INVALID_HANDLE_VALUE || !stop_) return;
  // The folder's changes are kept for the handle only from its first read on: until the thread
  // has asked, an entry written (a conflict copy just after a move) would go unseen.
  std::promise<void> asked;
  std::future<void> listening = asked.get_future();
  thread_ = std::thread([this, asked = std::move(asked)]() mutable { follow(asked); });
  listening.wait();
}

FolderWatch::~FolderWatch() {
  if (stop_) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (dir_ != INVALID_HANDLE_VALUE) CloseHandle(dir_);
  if (stop_) CloseHandle(stop_);
}

void FolderWatch::follow(std::promise<void>& asked) {
  OVERLAPPED io{};
  io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!io.hEvent) {
    asked.set_value();
    return;
  }
  alignas(DWORD) char buffer[16 * 1024];
  for (bool first = true;; first = false) {
    ResetEvent(io.hEvent);
    const BOOL reading = ReadDirectoryChangesW(
        dir_, buffer, sizeof(buffer), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &io, nullptr);
    if (first) asked.set_value();
    if (!reading) break;
    const HANDLE waits[] = {io.hEvent, stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(dir_);
      DWORD ignored = 0;
      GetOverlappedResult(dir_, &io, &ignored, TRUE);
      break;
    }
    DWORD bytes = 0;
    if (!GetOverlappedResult(dir_, &io, &bytes, FALSE)) break;
    // Zero bytes: more happened than the buffer holds; the next round carries on.
    std::vector<std::string> names;
    for (DWORD at = 0; bytes != 0;) {
      const auto* n = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
      if (n->Action == FILE_ACTION_ADDED || n->Action == FILE_ACTION_MODIFIED ||
          n->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        std::string name =
            win32::narrow(std::wstring(n->FileName, n->FileNameLength / sizeof(wchar_t)));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
      if (n->NextEntryOffset == 0) break;
      at += n->NextEntryOffset;
    }
    for (std::string& name : names) onWritten_(std::move(name));
  }
  CloseHandle(io.hEvent);
}

}  // namespace orvask
