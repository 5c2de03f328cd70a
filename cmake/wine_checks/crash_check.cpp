// Tests that end the program in the ways a faulty test can, for the checks that the emulator
// reports each as a failure. Each says it is about to go first, so a check can tell "ended
// early" from "never started". They are never run on their own: every one fails or crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void announce() {
  std::puts("crashing now");
  std::fflush(stdout);
}

volatile int gSink = 0;
volatile int gLimit = 1 << 30;

// Kept from being folded into a loop: each frame keeps a page of its own until the call returns.
[[gnu::noinline]] int deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  gSink = frame[0];
  if (depth >= gLimit) return frame[0];
  return deeper(depth + 1) + frame[0];
}

TEST(Crash, AccessViolation) {
  announce();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

TEST(Crash, StackOverflow) {
  announce();
  EXPECT_NE(deeper(0), 0);
}

// The program ends with a success status halfway through its run: only the run's own record
// of having finished tells it from a pass.
TEST(Crash, ExitZero) {
  announce();
  std::exit(0);
}

}  // namespace
