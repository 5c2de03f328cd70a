/*
 * Copies text byte by byte, adding a CR before each LF that the input does not already precede
 * with one.
 */
#include "shell/win32/clipboard_text.hpp"

namespace orvask {

std::string withWindowsLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace orvask
