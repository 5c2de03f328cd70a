// The page's side of a bound call as it reaches a shell in one message: one JSON text {"op": name,
// "args": [...]}, split here into the name and the argument text. A transport that does not pair
// replies with calls by itself (web messages) has the page add "id", a number that the reply
// carries back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvask {

struct BridgeMessage {
  std::string op;
  std::string args;  // the JSON array exactly as the page wrote it
};

// Reads one message. Fails, with a text that says what is wrong, on anything but an object with a
// string "op" and an array "args" (other members are ignored, as are duplicates' earlier values).
[[nodiscard]] Result<BridgeMessage> parseBridgeMessage(std::string_view text);

// The call's "id" when the text is an object with an integer "id" from 0 to 2^53 (what a page's
// number holds exactly), read before anything else is checked so that a message that fails later
// can still be answered; empty when there is none, as in a text that is no object at all.
std::optional<std::int64_t> bridgeCallId(std::string_view text);

// `reply`, one JSON object such as replyJson or errorReplyJson write, with "id" put first:
// {"id":7,"result":[]}.
std::string bridgeReplyWithId(std::int64_t id, std::string_view reply);

}  // namespace orvask
