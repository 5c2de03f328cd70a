// The placeholder expansion on any body, any moment and any offset: it never crashes, a body
// with no brace comes back as it was, and the caret never stands outside the text.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/placeholders.hpp"

namespace {

class FuzzClock final : public orvask::Clock {
 public:
  FuzzClock(std::chrono::system_clock::time_point t, std::chrono::seconds offset)
      : at(t), offset(offset) {}
  std::chrono::system_clock::time_point now() override { return at; }
  std::chrono::steady_clock::time_point monotonicNow() override { return {}; }
  void sleepFor(std::chrono::nanoseconds) override {}
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point) override { return offset; }
  std::chrono::system_clock::time_point at;
  std::chrono::seconds offset;
};

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Four bytes of moment (about ±2,700 years around now, before 明治 too) and two of offset.
  std::int32_t secs;
  std::int16_t off;
  std::memcpy(&secs, data, 4);
  std::memcpy(&off, data + 4, 2);
  const std::string_view body(reinterpret_cast<const char*>(data + 6), size - 6);
  FuzzClock clock(
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000LL + 40LL * secs),
      std::chrono::seconds(off % (18 * 3600)));
  orvask::FillIns fill{"clip\r\nboard", {}};
  for (const std::string& label : orvask::fillInLabels(body)) fill.values[label] = label + "!";
  (void)orvask::readsClipboard(body);
  const orvask::Expanded out = orvask::expandPlaceholders(body, clock, fill);
  if (body.find('{') == std::string_view::npos && out.text != body) std::abort();
  if (out.caretBack && *out.caretBack > codePoints(out.text)) std::abort();
  return 0;
}
