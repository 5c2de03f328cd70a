// What a user is told when orvask.exe cannot start: a Japanese text naming what is missing and
// what to do, for the message box and the log. Plain C++, so that it is tested on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvask {

// The advice for a failed start whose error text is `error`; `programFolder` is where orvask.exe
// is. None when the user was already asked about it in a box of its own (the missing runtime).
std::optional<std::string> startupFailureAdvice(std::string_view error,
                                                std::string_view programFolder);

// One entry of the start-up log: the UTC time as "YYYY-MM-DD hh:mm:ss", the advice shown and the
// error itself, each of its lines indented so that entries stay apart; CR LF line ends.
std::string startupLogEntry(std::string_view utcTime, std::string_view advice,
                            std::string_view error);

}  // namespace orvask
