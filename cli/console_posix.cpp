// POSIX: arguments and streams are bytes already, and the texts are UTF-8 as they stand.
#include <cstdio>

#include "cli/console.hpp"

namespace orvask::cli {

std::vector<std::string> arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void prepareStandardStreams() {}

void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void writeErr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }
bool flushOut() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace orvask::cli
