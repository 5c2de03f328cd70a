// Text as the Windows clipboard should hold it: every line ended by CR LF. Classic edit controls
// (and the programs built on them) show a bare LF as no break at all, joining the lines.
#pragma once

#include <string>
#include <string_view>

namespace orvask {

// `text` with each LF that has no CR before it turned into CR LF; CR LF and a lone CR are kept,
// so text that already has CR LF is not changed.
std::string withWindowsLineEnds(std::string_view text);

}  // namespace orvask
