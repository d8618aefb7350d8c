#include "text/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick {

namespace {

// A byte a line keeps as it is: printable ASCII and DEL.
bool kept_as_is(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b <= 0x7F;
}

// How many bytes from the start of `w` read_line keeps as they are. Eight
// at a time: a byte of 0x80 or more has its high bit set, and one below
// 0x20 sets it when 0x20 is taken from every byte of the word (a borrow
// moves only towards the later bytes, so the first byte flagged is the
// first such byte).
std::size_t plain_run(std::string_view w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::size_t run = 0;
  for (; run + 8 <= w.size(); run += 8) {
    std::uint64_t x;
    std::memcpy(&x, w.data() + run, 8);
    const std::uint64_t flagged = (((x - ones * 0x20) & ~x) | x) & highs;
    if (flagged != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return run + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
      break;  // the bytes one by one below
    }
  }
  while (run < w.size() && kept_as_is(w[run])) ++run;
  return run;
}

}  // namespace

int read_line(line_state& ls, in_file& fp, std::string& str) {
  str.clear();
  int result = 0;
  for (;;) {
    const std::string_view w = fp.window();
    if (w.empty()) {
      result = 1;
      break;
    }
    // The bytes kept as they are go over in one piece, as far as the buffer
    // holds them.
    const std::size_t run = plain_run(w);
    if (run != 0) {
      // Past the buffer's limit the rest of the line is read and dropped, so
      // the next call starts at the next line.
      if (str.size() < max_line_length)
        str.append(w.data(), std::min(run, max_line_length - str.size()));
      fp.advance(run);
      continue;
    }
    const char c = w.front();
    fp.advance(1);
    if (c == '\n' || c == '\r') {
      // A line end ahead of the first stored character is a blank line (or
      // the LF of a CR LF pair): pass over it.
      if (str.empty()) continue;
      break;
    }
    // NUL, other control bytes and 128-255 are dropped.
    if (c == '\t' && str.size() < max_line_length) str.push_back(' ');
  }
  ls.line = 0;
  return result;
}

bool read_plain_line(in_file& fp, std::string_view& line) {
  std::string_view w = fp.window();
  std::size_t start = 0;
  while (start < w.size() && (w[start] == '\r' || w[start] == '\n')) ++start;
  fp.advance(start);
  w.remove_prefix(start);
  const std::size_t run = plain_run(w);
  // The line's end must be in the buffer: a line that runs on past it, or
  // that holds a byte read_line changes, is read_line's.
  if (run == 0 || run == w.size() || run > max_line_length || (w[run] != '\r' && w[run] != '\n'))
    return false;
  line = w.substr(0, run);
  fp.advance(run + 1);
  return true;
}

void next_word(line_state& ls, std::string& word) {
  const std::string& t = ls.text;
  std::size_t p = ls.line < t.size() ? ls.line : t.size();
  while (p < t.size() && t[p] == ' ') ++p;
  const std::size_t start = p;
  while (p < t.size() && static_cast<unsigned char>(t[p]) > 0x20) ++p;
  word.assign(t, start, p - start);
  ls.line = p;
}

}  // namespace tarnwick
