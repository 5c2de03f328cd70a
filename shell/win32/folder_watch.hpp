// Windows only: one folder followed for the entries written there, so that a sync engine's
// conflict copy beside the data file is seen when it arrives.
#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace orvask {

// Follows the folder that holds `file` (UTF-8) for the entries written there, on a thread of its
// own that hands each name (UTF-8) to `written`; ends when it is destroyed. A folder that cannot
// be followed is left alone: the page still looks for conflict copies whenever it is shown. Once
// it is made, every entry written there is seen.
class FolderWatch {
 public:
  FolderWatch(const std::string& file, std::function<void(std::string)> written);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

 private:
  // Tells `asked` once the first read of the folder's changes was asked for (or failed).
  void follow(std::promise<void>& asked);

  HANDLE dir_ = INVALID_HANDLE_VALUE;
  const HANDLE stop_;
  std::function<void(std::string)> onWritten_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace orvask
