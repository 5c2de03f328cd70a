/*
 * Polls a probe until a paste may go or the time budget is spent.
 */
#include "shell/win32/paste_wait.hpp"

namespace orvask {

PasteReadiness waitForPasteTarget(PasteProbe& probe, std::chrono::milliseconds budget,
                                  std::chrono::milliseconds step) {
  for (std::chrono::milliseconds waited{0};; waited += step) {
    const bool front = probe.targetInFront();
    const bool held = probe.keysHeld();
    if (front && !held) return PasteReadiness::Ready;
    // Tested after the look, so that even a zero budget gets one.
    if (waited >= budget) return front ? PasteReadiness::KeysHeld : PasteReadiness::NotInFront;
    probe.wait(step);
  }
}

}  // namespace orvask
