// The program's own folder under the user's local application data (%LOCALAPPDATA%\Orvask):
// the start-up log and the web view's storage. Local, since neither is worth a roaming profile's
// sync, and named by the product, not by the executable, so that a renamed copy finds it.
#pragma once

#include <string>

namespace orvask {

// The folder, made when missing; "" when the system names no local application data folder.
std::wstring localAppFolder();

// The full path of the executable that is running.
std::wstring runningExecutablePath();

}  // namespace orvask
