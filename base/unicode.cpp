// UTF-8 decoding, validation and the White_Space property.
#include "base/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVASK_SSSE3_BLOCKS 1
#endif

namespace orvask {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

char32_t decodeAt(std::string_view s, std::size_t i, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Length of the white-space character that starts at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return isUnicodeSpace(b) ? 1 : 0;
  const std::size_t len = validUtf8SequenceLength(s, i);
  return len != 0 && isUnicodeSpace(decodeAt(s, i, len)) ? len : 0;
}

// Length of the white-space character that ends just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // A white-space character is at most 3 bytes long; try each possible start.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: the character starts further back
    if (b < 0x80) return len == 1 && isUnicodeSpace(b) ? 1 : 0;
    return validUtf8SequenceLength(s, start) == len && isUnicodeSpace(decodeAt(s, start, len))
               ? len
               : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const std::size_t len = spaceAt(s.substr(0, end), begin);
    if (len == 0) break;
    begin += len;
  }
  while (end > begin) {
    const std::size_t len = spaceBefore(s.substr(begin, end - begin), end - begin);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t len = validUtf8SequenceLength(s, i);
    if (len == 0) {
      appendUtf8(out, kReplacementChar);
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {

// The start of the character that the validated bytes before `b` may leave unfinished: a lead
// byte among the last four whose sequence may reach into the block at `b`.
std::size_t charStartBefore(const unsigned char* p, std::size_t i, std::size_t b) {
  std::size_t k = b;
  for (int s = 0; s < 3 && k > i && (p[k - 1] & 0xC0) == 0x80; ++s) --k;
  if (k > i && p[k - 1] >= 0xC0) --k;
  return k;
}

#ifdef ORVASK_SSSE3_BLOCKS
// UTF-8 validation by table lookups on nibbles (Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte", 2021): each byte is checked against the one before it through three
// tables whose bits name the faults, and the third and fourth bytes of long sequences are checked
// through the lead bytes two and three places back. Sixteen bytes at a time with SSSE3, 32 with
// AVX2 (the same tables in each 128-bit lane).
constexpr unsigned char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2,
                        kTooLarge = 1 << 3, kSurrogate = 1 << 4, kOverlong2 = 1 << 5,
                        kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6, kTwoConts = 1 << 7;
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;
constexpr unsigned char kLarge = kCarry | kTooLarge | kTooLarge1000;
// By the high nibble of the first byte of each pair.
alignas(16) constexpr unsigned char kFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// By the low nibble of the first byte.
alignas(16) constexpr unsigned char kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                     kCarry | kOverlong2,
                                                     kCarry,
                                                     kCarry,
                                                     kCarry | kTooLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge,
                                                     kLarge | kSurrogate,
                                                     kLarge,
                                                     kLarge};
// By the high nibble of the second byte.
alignas(16) constexpr unsigned char kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// What a block tells: the bytes that stop the run and the bytes at fault, one bit each.
struct BlockMasks {
  std::uint64_t stops, faults;
};

// The position the run ends at when a block with `m` starts at b: the first stop, if no fault
// comes at or before it (faults are marked on the second byte of the pair at fault, and a
// character cut short by the stop marks the stop itself); else none is known (SIZE_MAX).
inline std::size_t exactEnd(BlockMasks m, std::size_t b, std::size_t n) {
  if (m.stops == 0) return SIZE_MAX;
  const int k = std::countr_zero(m.stops);
  const std::uint64_t upTo = k == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << k) - 1;
  if ((m.faults & upTo) != 0) return SIZE_MAX;
  return std::min(b + static_cast<std::size_t>(k), n);
}

// Block `b` of p[0, n), the bytes past the end read as NULs.
__attribute__((target("ssse3"))) inline __m128i loadBlock16(const unsigned char* p, std::size_t b,
                                                            std::size_t n) {
  if (b + 16 <= n) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
  alignas(16) unsigned char last[16] = {};
  std::memcpy(last, p + b, n - b);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(last));
}

// The bytes of block `in` at fault (nonzero), given the block before it.
__attribute__((target("ssse3"))) inline __m128i faults16(__m128i in, __m128i prev) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kFirstHigh)),
                                     _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                    _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLow)),
                                     _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kSecondHigh)),
                       _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
  // Bytes that must be third or fourth of a sequence: two places after 111_____, three after
  // 1111____.
  const __m128i must23 =
      _mm_or_si128(_mm_subs_epu8(_mm_alignr_epi8(in, prev, 14), _mm_set1_epi8(0xE0 - 0x80)),
                   _mm_subs_epu8(_mm_alignr_epi8(in, prev, 13), _mm_set1_epi8(0xF0 - 0x80)));
  return _mm_xor_si128(_mm_and_si128(must23, _mm_set1_epi8(static_cast<char>(0x80))), special);
}

__attribute__((target("avx2"))) inline __m256i loadBlock32(const unsigned char* p, std::size_t b,
                                                           std::size_t n) {
  if (b + 32 <= n) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b));
  alignas(32) unsigned char last[32] = {};
  std::memcpy(last, p + b, n - b);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
}

// A table in both lanes.
__attribute__((target("avx2"))) inline __m256i table32(const unsigned char* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

__attribute__((target("avx2"))) inline __m256i faults32(__m256i in, __m256i prev) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The bytes one, two and three places back, across the middle of the block: alignr works
  // within each lane, so it is given the previous lane's bytes below.
  const __m256i before = _mm256_permute2x128_si256(prev, in, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(table32(kFirstHigh),
                                           _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                       _mm256_shuffle_epi8(table32(kFirstLow), _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(table32(kSecondHigh),
                          _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
  const __m256i must23 = _mm256_or_si256(
      _mm256_subs_epu8(_mm256_alignr_epi8(in, before, 14), _mm256_set1_epi8(0xE0 - 0x80)),
      _mm256_subs_epu8(_mm256_alignr_epi8(in, before, 13), _mm256_set1_epi8(0xF0 - 0x80)));
  return _mm256_xor_si256(_mm256_and_si256(must23, _mm256_set1_epi8(static_cast<char>(0x80))),
                          special);
}

template <bool kWriter>
__attribute__((target("ssse3"))) std::size_t skipPlainSsse3(const unsigned char* p, std::size_t i,
                                                            std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i prev = zero;  // the run starts at a character: nothing unfinished before it
  std::size_t b = i;
  for (; b <= n; b += 16) {
    // Past the end come NULs: a NUL is a stop, so the run ends there at the latest.
    const __m128i in = loadBlock16(p, b, n);
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(in, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(in, _mm_set1_epi8('\\')));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_min_epu8(in, _mm_set1_epi8(0x1F)), in));
    if constexpr (kWriter) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(in, _mm_set1_epi8('<')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(in, _mm_set1_epi8('>')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(in, _mm_set1_epi8('&')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(in, _mm_set1_epi8(static_cast<char>(0xE2))));
    }
    const BlockMasks m{
        static_cast<unsigned>(_mm_movemask_epi8(stop)),
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(faults16(in, prev), zero))) &
            0xFFFFu};
    if ((m.stops | m.faults) == 0) {
      prev = in;
      continue;
    }
    if (const std::size_t end = exactEnd(m, b, n); end != SIZE_MAX) return end;
    break;
  }
  return charStartBefore(p, i, b);
}

template <bool kWriter>
__attribute__((target("avx2"))) std::size_t skipPlainAvx2(const unsigned char* p, std::size_t i,
                                                          std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i prev = zero;
  std::size_t b = i;
  for (; b <= n; b += 32) {
    const __m256i in = loadBlock32(p, b, n);
    __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('"')),
                                   _mm256_cmpeq_epi8(in, _mm256_set1_epi8('\\')));
    stop =
        _mm256_or_si256(stop, _mm256_cmpeq_epi8(_mm256_min_epu8(in, _mm256_set1_epi8(0x1F)), in));
    if constexpr (kWriter) {
      stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('<')));
      stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('>')));
      stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('&')));
      stop =
          _mm256_or_si256(stop, _mm256_cmpeq_epi8(in, _mm256_set1_epi8(static_cast<char>(0xE2))));
    }
    const BlockMasks m{static_cast<std::uint32_t>(_mm256_movemask_epi8(stop)),
                       ~static_cast<std::uint32_t>(
                           _mm256_movemask_epi8(_mm256_cmpeq_epi8(faults32(in, prev), zero)))};
    if ((m.stops | m.faults) == 0) {
      prev = in;
      continue;
    }
    if (const std::size_t end = exactEnd(m, b, n); end != SIZE_MAX) return end;
    break;
  }
  return charStartBefore(p, i, b);
}

// Whole-text validation: faults are gathered over every block and looked at once at the end, and
// a block of ASCII only checks that no sequence was left unfinished before it. The last block is
// padded with NULs (one more block when the text fills its last one), so a sequence cut short by
// the end of the text is a fault like any other.
__attribute__((target("ssse3"))) bool validSsse3(const unsigned char* p, std::size_t n) {
  // Bytes above these in the last three places start a sequence that runs into the next block.
  const __m128i unfinishedAbove =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  const __m128i zero = _mm_setzero_si128();
  __m128i prev = zero, unfinished = zero, faults = zero;
  for (std::size_t b = 0; b <= n; b += 16) {
    const __m128i in = loadBlock16(p, b, n);
    if (_mm_movemask_epi8(in) == 0) {
      faults = _mm_or_si128(faults, unfinished);
      unfinished = zero;
    } else {
      faults = _mm_or_si128(faults, faults16(in, prev));
      unfinished = _mm_subs_epu8(in, unfinishedAbove);
    }
    prev = in;
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, zero)) == 0xFFFF;
}

__attribute__((target("avx2"))) bool validAvx2(const unsigned char* p, std::size_t n) {
  const __m256i unfinishedAbove =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  const __m256i zero = _mm256_setzero_si256();
  __m256i prev = zero, unfinished = zero, faults = zero;
  for (std::size_t b = 0; b <= n; b += 32) {
    const __m256i in = loadBlock32(p, b, n);
    if (_mm256_movemask_epi8(in) == 0) {
      faults = _mm256_or_si256(faults, unfinished);
      unfinished = zero;
    } else {
      faults = _mm256_or_si256(faults, faults32(in, prev));
      unfinished = _mm256_subs_epu8(in, unfinishedAbove);
    }
    prev = in;
  }
  return _mm256_testz_si256(faults, faults) != 0;
}

// Read once at start-up; a caller that runs before these are set takes the byte-by-byte way.
const bool kHaveSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#ifdef ORVASK_SSSE3_BLOCKS
  if (kHaveAvx2) return validAvx2(p, s.size());
  if (kHaveSsse3) return validSsse3(p, s.size());
#endif
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
    } else if (const std::size_t len = validUtf8SequenceLength(p, i, s.size()); len != 0) {
      i += len;
    } else {
      return false;
    }
  }
  return true;
}

std::size_t skipPlainBlocks(const unsigned char* p, std::size_t i, std::size_t n, RunStops stops) {
#ifdef ORVASK_SSSE3_BLOCKS
  const bool writer = stops == RunStops::Writer;
  if (kHaveAvx2) return writer ? skipPlainAvx2<true>(p, i, n) : skipPlainAvx2<false>(p, i, n);
  if (kHaveSsse3) return writer ? skipPlainSsse3<true>(p, i, n) : skipPlainSsse3<false>(p, i, n);
#endif
  (void)p;
  (void)n;
  (void)stops;
  return i;
}

}  // namespace orvask

namespace orvask {

namespace {

// Half-width katakana U+FF66..U+FF9D as their full-width forms.
constexpr char16_t kHalfKana[] = {
    u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ', u'ョ', u'ッ', u'ー', u'ア', u'イ', u'ウ',
    u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ', u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ', u'チ',
    u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ', u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ',
    u'ミ', u'ム', u'メ', u'モ', u'ヤ', u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン'};
static_assert(std::size(kHalfKana) == 0xFF9D - 0xFF66 + 1);

constexpr std::u32string_view kVoiced = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view kSemiVoiced = U"ハヒフヘホ";

}  // namespace

std::string foldForComparison(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::u32string chars;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      chars.push_back(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    const std::size_t len = validUtf8SequenceLength(s, i);
    if (len == 0) {
      // Kept as it is, marked so that it is written back as the byte it was.
      chars.push_back(0x110000 + b);
      ++i;
      continue;
    }
    char32_t c = decodeAt(s, i, len);
    i += len;
    if (c >= 0xFF01 && c <= 0xFF5E) {
      c -= 0xFEE0;
      if (c >= 'A' && c <= 'Z') c += 32;
    } else if (c == 0x3000) {
      c = ' ';
    } else if (c >= 0xFF66 && c <= 0xFF9D) {
      c = kHalfKana[c - 0xFF66];
    } else if (c == 0xFF70) {
      c = U'ー';
    } else if ((c == 0xFF9E || c == 0xFF9F || c == 0x3099 || c == 0x309A) && !chars.empty()) {
      // A sound mark joins the kana before it, as NFKC composes them.
      const bool semi = c == 0xFF9F || c == 0x309A;
      char32_t& prev = chars.back();
      const char32_t base = prev >= U'ぁ' && prev <= U'ゖ' ? prev + 0x60 : prev;
      if (!semi && (base == U'ウ' || kVoiced.find(base) != std::u32string_view::npos)) {
        prev = base == U'ウ' ? U'ヴ' : base + 1;
        continue;
      }
      if (semi && kSemiVoiced.find(base) != std::u32string_view::npos) {
        prev = base + 2;
        continue;
      }
    }
    chars.push_back(c);
  }
  for (char32_t c : chars) {
    if (c >= U'ァ' && c <= U'ヶ') c -= 0x60;
    if (c >= 0x110000) {
      out.push_back(static_cast<char>(c - 0x110000));
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace orvask
