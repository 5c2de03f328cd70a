// The system's way of starting a program without waiting for it.
#pragma once

#include "app/shell.hpp"

namespace orvask {

// Starts the program found on PATH directly (no shell between), with standard input and output
// on the null device, and does not wait for it; each child is reaped when it ends, so finished
// children never linger. Safe to use from any thread.
ProgramLauncher& systemLauncher();

}  // namespace orvask
