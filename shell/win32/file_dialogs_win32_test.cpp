// The file dialogs' refusals that need no person: a thread that cannot host a dialog gets an
// error, never a dialog that hangs or a silent cancel. (Answering the dialogs is checked with
// xdotool in tests/desktop_test.sh.)
#include "shell/win32/file_dialogs_win32.hpp"

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

namespace orvask::win32 {
namespace {

TEST(SystemFileDialogs, AThreadInTheMultiThreadedApartmentGetsAnError) {
  std::string save, open;
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    SystemFileDialogs dialogs;
    const DialogOptions options{"t", "orvask.json", "", {{"JSON", "*.json"}}};
    auto s = dialogs.Save(options);
    auto o = dialogs.Open(options);
    save = s ? "shown: " + *s : s.error().message();
    open = o ? "shown: " + *o : o.error().message();
    ::CoUninitialize();
  }).join();
  EXPECT_EQ(save, "show the file dialog: the thread is in a multi-threaded COM apartment");
  EXPECT_EQ(open, save);
}

}  // namespace
}  // namespace orvask::win32
