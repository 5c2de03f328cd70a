// `orvask-cli show` on Windows: the window is brought up by its own hot key there.
#include "cli/console.hpp"
#include "cli/show.hpp"

namespace orvask::cli {

int showRunningWindow() {
  writeErr("show はこの環境では使えません\n");
  return 2;
}

}  // namespace orvask::cli
