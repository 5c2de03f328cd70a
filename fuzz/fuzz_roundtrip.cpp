// Fuzz target: read -> write -> read gives the same records, writing twice gives the same bytes
// (also through the save's kept record texts, before and after the list is turned round), and the
// written document is valid UTF-8 with no raw '<', '>', '&', U+2028 or U+2029.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/snippet_json.hpp"
#include "base/unicode.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkOutputForm(std::string_view out) {
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    check(b != '<' && b != '>' && b != '&');
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = orvask::validUtf8SequenceLength(out, i);
    check(len != 0);
    check(out.substr(i, len) != "\u2028" && out.substr(i, len) != "\u2029");
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = orvask::parseSnippetsJSON(text);
  if (!first) return 0;
  const orvask::DataFile doc{.Version = 1, .ExportedAt = {}, .Snippets = *first};
  const std::string out = orvask::encodeDocument(doc);
  check(out == orvask::encodeDocument(doc));
  checkOutputForm(out);
  // Records read straight from a file may share ids; the kept texts must never mix them up.
  orvask::RecordTextCache cache;
  auto viaCache = [&](const std::vector<orvask::Snippet>& list) {
    std::string joined;
    check(cache.write(1, list, [&](std::string_view piece) {
      joined.append(piece);
      return true;
    }));
    return joined;
  };
  check(viaCache(*first) == out);
  std::vector<orvask::Snippet> turned(first->rbegin(), first->rend());
  check(viaCache(turned) == orvask::encodeDocument(1, {}, turned));
  auto second = orvask::parseSnippetsJSON(out);
  check(second.has_value());
  check(*second == *first);
  return 0;
}
