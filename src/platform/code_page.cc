/*
 * Converts names between bytes and UTF-16, with one table for 0x80 to 0x9F and the number itself
 * for the other bytes. Both directions use that table and its entries are distinct, so narrowing a
 * widened name gives back its bytes.
 */
#include "platform/code_page.h"

#include <array>

namespace tarnwick {

namespace {

// Bytes 0x80 to 0x9F; every other byte is the character of its own number.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t wide_of(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return cp1252_high[b - 0x80];
  return b;
}

std::optional<unsigned char> byte_of(char16_t c) {
  // U+0080 to U+009F must go through the table: U+0081 stands there and gives 0x81, but U+0080
  // does not and has no byte.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < cp1252_high.size(); ++i)
    if (cp1252_high[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace

std::u16string widen_1252(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (char b : bytes) wide += wide_of(static_cast<unsigned char>(b));
  return wide;
}

std::optional<std::string> narrow_1252(std::u16string_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (char16_t c : wide) {
    std::optional<unsigned char> b = byte_of(c);
    // One character without a byte fails the whole string.
    if (!b) return std::nullopt;
    bytes += static_cast<char>(*b);
  }
  return bytes;
}

}  // namespace tarnwick
