// The SDK's header names this file with capitals; mingw-w64 ships it in lower case, and Linux
// file names are compared exactly.
#pragma once
#include <eventtoken.h>
