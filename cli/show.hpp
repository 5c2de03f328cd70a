// `orvask-cli show`: asks the running window to come to the front, where the platform has a way.
#pragma once

namespace orvask::cli {

// Gives the command's exit status: 0 raised, 1 no window runs, 2 it could not be asked.
int showRunningWindow();

}  // namespace orvask::cli
