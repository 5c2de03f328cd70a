#include "shell/win32/paste_wait.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

// The target comes to the front at look `frontAt` and the keys are let go at look `releasedAt`
// (-1: never).
struct ScriptedProbe final : PasteProbe {
  int frontAt = 0, releasedAt = 0, looks = 0;
  std::chrono::milliseconds waited{0};
  bool targetInFront() override { return frontAt >= 0 && looks >= frontAt; }
  bool keysHeld() override { return !(releasedAt >= 0 && looks++ >= releasedAt); }
  void wait(std::chrono::milliseconds d) override { waited += d; }
};

TEST(WaitForPasteTarget, GoesOnlyOnceInFrontWithTheKeysLetGo) {
  using std::chrono::milliseconds;
  struct Case {
    int frontAt, releasedAt;
    PasteReadiness want;
    milliseconds waited;
  };
  const Case cases[] = {
      {0, 0, PasteReadiness::Ready, milliseconds(0)},
      {3, 0, PasteReadiness::Ready, milliseconds(30)},   // the switch takes a moment
      {0, 5, PasteReadiness::Ready, milliseconds(50)},   // Ctrl of the copy still down
      {4, 7, PasteReadiness::Ready, milliseconds(70)},
      {-1, 0, PasteReadiness::NotInFront, kPasteWait},  // refused by the system: nothing sent
      {0, -1, PasteReadiness::KeysHeld, kPasteWait},    // still held: no key-up is made for them
      {-1, -1, PasteReadiness::NotInFront, kPasteWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frontAt << " " << c.releasedAt);
    ScriptedProbe probe;
    probe.frontAt = c.frontAt;
    probe.releasedAt = c.releasedAt;
    EXPECT_EQ(waitForPasteTarget(probe), c.want);
    EXPECT_EQ(probe.waited, c.waited);
  }
}

}  // namespace
}  // namespace orvask
