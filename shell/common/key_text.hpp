// What the page is told when the global key cannot be taken, written once for every shell.
#pragma once

#include <string>

namespace orvask {

// The reason a global key shown as `label` ("Ctrl+Alt+Space") could not be registered. Where
// another window of this app is open it most likely holds the key (the preferences are
// shared), and the message says so rather than blaming some other program.
std::string keyTakenMessage(const std::string& label, bool otherWindowOpen);

}  // namespace orvask
