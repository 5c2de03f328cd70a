// A test program over the Win32 shell pieces, for checks that need another program's eyes (xclip
// reading the clipboard) or a person's hands (xdotool answering a dialog):
//   orvask_win32_probe clipboard TEXT            puts TEXT on the clipboard
//   orvask_win32_probe save TITLE NAME FOLDER    shows the save dialog, prints the chosen path
//   orvask_win32_probe open TITLE FOLDER         shows the open dialog, prints the chosen path
// The path is printed as UTF-8 without a line end ("" when cancelled); a failure goes to standard
// error with exit status 1.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "shell/win32/clipboard_win32.hpp"
#include "shell/win32/file_dialogs_win32.hpp"
#include "base/win32_text.hpp"

namespace {

int report(const orvask::Result<std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::fwrite(r->data(), 1, r->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

orvask::DialogOptions jsonDialog(std::string title, std::string name, std::string folder) {
  return orvask::DialogOptions{std::move(title),
                               std::move(name),
                               std::move(folder),
                               {{orvask::kJsonFilterName, orvask::kJsonFilterPattern}}};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(orvask::win32::narrow(argv[i]));
  if (args.size() == 2 && args[0] == "clipboard") {
    orvask::win32::SystemClipboard clipboard;
    auto set = clipboard.SetText(args[1]);
    return report(set ? orvask::Result<std::string>("") : std::unexpected(set.error()));
  }
  orvask::win32::SystemFileDialogs dialogs;
  if (args.size() == 4 && args[0] == "save") {
    return report(dialogs.Save(jsonDialog(args[1], args[2], args[3])));
  }
  if (args.size() == 3 && args[0] == "open") {
    return report(dialogs.Open(jsonDialog(args[1], "", args[2])));
  }
  std::fputs(
      "usage: orvask_win32_probe clipboard TEXT | save TITLE NAME FOLDER | open TITLE FOLDER\n",
      stderr);
  return 2;
}
