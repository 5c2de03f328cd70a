// orvask.exe: the desktop app on Windows. It reads no command-line arguments: the window, the page
// and the data file's place are all fixed or follow from the user's folders.
#include <iostream>
#include <sstream>

#include "app/app.hpp"
#include "app/entry.hpp"
#include "app/page_files.hpp"
#include "shell/win32/desktop_services.hpp"
#include "shell/win32/running_mark_win32.hpp"
#include "shell/win32/startup_errors_win32.hpp"
#include "shell/win32/win32_shell.hpp"

int main() {
  const orvask::RunningMark running;  // for the installer, before it touches the files
  // The App outlives the shell: Run returns only after every task using either has finished.
  orvask::App app;
  orvask::Win32Shell shell(orvask::makeDesktopServices());
  std::ostringstream err;
  const int status = orvask::runApp(shell, app, orvask::embeddedPageFiles(),
                                    orvask::embeddedContentSecurityPolicy(), err);
  std::cerr << err.str() << std::flush;
  if (status != 0) orvask::reportFailedStart(err.str());
  return status;
}
