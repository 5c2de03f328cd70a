// The page's side of a bound call as it reaches the shell: one JSON text {"op": name, "args":
// [...]} posted through the script message handler, split here into the name and the argument text.
#pragma once

#include <string>
#include <string_view>

#include "store/error.hpp"

namespace orvask {

struct BridgeMessage {
  std::string op;
  std::string args;  // the JSON array exactly as the page wrote it
};

// Reads one message. Fails, with a text that says what is wrong, on anything but an object with a
// string "op" and an array "args" (other members are ignored, as are duplicates' earlier values).
[[nodiscard]] Result<BridgeMessage> parseBridgeMessage(std::string_view text);

}  // namespace orvask
