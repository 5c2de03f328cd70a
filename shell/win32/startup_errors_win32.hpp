// A start that failed, shown to the user: orvask.exe is a windowed program, so its standard error
// reaches nobody. The advice goes into a message box and, with the error, into
// %LOCALAPPDATA%\Orvask\orvask.log.
#pragma once

#include <string_view>

namespace orvask {

// `errorOutput` is what runApp wrote on the failure ("Error: <text>").
void reportFailedStart(std::string_view errorOutput);

}  // namespace orvask
