// When a paste into the window the user came from may be sent: once that window is really in
// front (the system may refuse or delay the switch) and the user has let go of every key that
// would change what Ctrl+V means. Both are waited for, a bounded time; keys are never released
// for the user, since a key-up the user did not make leaves the keyboard's state wrong for them.
// Plain C++ over a probe, so that it is tested on every platform.
#pragma once

#include <chrono>

namespace orvask {

inline constexpr std::chrono::milliseconds kPasteWait{1000};
inline constexpr std::chrono::milliseconds kPasteStep{10};

class PasteProbe {
 public:
  virtual ~PasteProbe() = default;
  virtual bool targetInFront() = 0;
  // A modifier or the Enter of the copy still down.
  virtual bool keysHeld() = 0;
  virtual void wait(std::chrono::milliseconds d) = 0;
};

enum class PasteReadiness { Ready, NotInFront, KeysHeld };

// Looks, and waits `step` between looks, until the paste may go or `budget` is spent.
PasteReadiness waitForPasteTarget(PasteProbe& probe, std::chrono::milliseconds budget = kPasteWait,
                                  std::chrono::milliseconds step = kPasteStep);

}  // namespace orvask
