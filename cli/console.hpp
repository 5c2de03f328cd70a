// The command line and the standard streams of orvask-cli, as UTF-8 on every platform: what
// differs between systems lives in console_posix.cpp and console_win32.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvask::cli {

// The arguments after the program's name, as UTF-8 whatever the system's code page.
std::vector<std::string> arguments(int argc, char** argv);

// Call once before any output: bytes written reach a file or pipe unchanged (a "\n" stays a line
// feed), and a console shows the UTF-8 texts as the characters they are.
void prepareStandardStreams();

// Write UTF-8 text to standard output or standard error.
void writeOut(std::string_view text);
void writeErr(std::string_view text);
// Flushes standard output; false when what was written could not all be delivered.
bool flushOut();

}  // namespace orvask::cli
