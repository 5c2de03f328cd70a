// Fuzz target: the snippet document reader must give records or a clear error for any bytes,
// never crash, hang or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/snippet_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = orvask::parseSnippetsJSON(text);
  if (!got && got.error().message().empty()) __builtin_trap();  // every failure says why
  return 0;
}
