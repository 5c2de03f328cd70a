// Placeholders filled in when a snippet is copied: dates in the local time zone (Western and
// Japanese era forms), the clipboard's text, values typed at copy time and the caret's mark.
// Pure text work over a clock read once, so that one copy's dates and times all agree.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/platform.hpp"

namespace orvask {

// What a copy supplies besides the clock.
struct FillIns {
  std::string clipboard;                      // the clipboard's text; "" when it holds none
  std::map<std::string, std::string> values;  // the typed value of each fill-in label
};

struct Expanded {
  std::string text;
  // How many characters follow the caret mark, as the target of a paste counts them (code
  // points, "\r\n" as one); none when the body has no mark.
  std::optional<std::size_t> caretBack;
};

// The fill-in labels of `body`, each once, in order of first appearance.
std::vector<std::string> fillInLabels(std::string_view body);
// Whether `body` pastes the clipboard's text, so that a copy reads it first.
bool readsClipboard(std::string_view body);
// `body` with every placeholder replaced. Reads `clock` once (its time and that time's offset
// from UTC). A label missing from `fill.values` pastes as empty text.
Expanded expandPlaceholders(std::string_view body, Clock& clock, const FillIns& fill);

}  // namespace orvask
