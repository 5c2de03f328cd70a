// A program that says it is about to crash and then dies of an access violation, for the check
// that the emulator reports a crash as a failure.
#include <cstdio>

int main() {
  std::puts("crashing now");
  std::fflush(stdout);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
