#include "text/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

struct read_result {
  std::string str;
  int result;
};

// Every call of read_line over `bytes` up to and including the first two that
// report the end, reading into the shared line buffer.
std::vector<read_result> read_all(const std::string& bytes) {
  in_file fp(memory_source(bytes));
  line_state ls;
  std::vector<read_result> got;
  int ends = 0;
  while (ends < 2 && got.size() < 100) {
    ls.line = 7;  // read_line must reset the cursor whatever it was
    const int res = read_line(ls, fp, ls.text);
    EXPECT_EQ(ls.line, 0u);
    got.push_back({ls.text, res});
    if (res == 1) ++ends;
  }
  return got;
}

struct line_case {
  const char* label;
  std::string bytes;
  std::vector<read_result> calls;  // every call until the end was reported twice
};

const std::string long_line(300, 'x');

// clang-format off
const line_case line_cases[] = {
    {"spaces kept, CR LF", "  abc   def  \r\n"s, {{"  abc   def  ", 0}, {"", 1}, {"", 1}}},
    {"tabs become spaces", "a\tb\t\tc\r\n"s, {{"a b  c", 0}, {"", 1}, {"", 1}}},
    {"blank CR LF lines passed over", "\r\n\r\n\r\nline\r\n"s, {{"line", 0}, {"", 1}, {"", 1}}},
    {"blank LF lines passed over", "\n\n\nline\n"s, {{"line", 0}, {"", 1}, {"", 1}}},
    {"blank CR lines passed over", "\r\r\rline\r"s, {{"line", 0}, {"", 1}, {"", 1}}},
    {"LF alone and CR alone end lines", "one\ntwo\rthree\r\n"s,
     {{"one", 0}, {"two", 0}, {"three", 0}, {"", 1}, {"", 1}}},
    {"last line without line end", "line 1\r\nline 2"s,
     {{"line 1", 0}, {"line 2", 1}, {"", 1}}},
    {"empty stream", ""s, {{"", 1}, {"", 1}}},
    {"only line ends", "\r\n\n\r"s, {{"", 1}, {"", 1}}},
    {"0xFF and high bytes dropped", "a\xFF" "b\x80\xA0" "c\r\n"s, {{"abc", 0}, {"", 1}, {"", 1}}},
    {"Ctrl-Z dropped, reading goes on", "ab\x1A" "cd\r\nef\r\n"s,
     {{"abcd", 0}, {"ef", 0}, {"", 1}, {"", 1}}},
    {"control bytes dropped", "a\x01\x08\x0B\x0C\x0E\x1F" "b\n"s, {{"ab", 0}, {"", 1}, {"", 1}}},
    {"NUL dropped, does not end the line", "ab\0cd\n"s, {{"abcd", 0}, {"", 1}, {"", 1}}},
    {"DEL kept", "a\x7F" "b\n"s, {{"a\x7F" "b", 0}, {"", 1}, {"", 1}}},
    {"line of dropped bytes is a blank line", "\x01\xFE\0\r\nnext\r\n"s,
     {{"next", 0}, {"", 1}, {"", 1}}},
    {"over-long line cut at 254, rest dropped to the line end",
     long_line + "\r\nnext\r\n",
     {{std::string(254, 'x'), 0}, {"next", 0}, {"", 1}, {"", 1}}},
    {"line of exactly 254 kept whole", std::string(254, 'y') + "\nz\n",
     {{std::string(254, 'y'), 0}, {"z", 0}, {"", 1}, {"", 1}}},
    {"over-long last line without line end", long_line,
     {{std::string(254, 'x'), 1}, {"", 1}}},
    // The stream's buffer holds 64 KiB: these lines lie across its end.
    {"a line across the end of the buffer", std::string(in_file::buffer_size - 4, '\n') + "ab\tcdefgh\n",
     {{"ab cdefgh", 0}, {"", 1}, {"", 1}}},
    {"an over-long line across the end of the buffer",
     std::string(in_file::buffer_size - 100, '\n') + long_line + "\nz\n",
     {{std::string(254, 'x'), 0}, {"z", 0}, {"", 1}, {"", 1}}},
    {"dropped bytes do not count towards the limit",
     std::string(300, '\x01') + std::string(254, 'q') + "\n",
     {{std::string(254, 'q'), 0}, {"", 1}, {"", 1}}},
};
// clang-format on

TEST(ReadLine, line_cases) {
  for (const line_case& c : line_cases) {
    SCOPED_TRACE(c.label);
    const std::vector<read_result> got = read_all(c.bytes);
    ASSERT_EQ(got.size(), c.calls.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      EXPECT_EQ(got[i].str, c.calls[i].str);
      EXPECT_EQ(got[i].result, c.calls[i].result);
    }
  }
}

// Lines taken as views where they are plain, and by read_line elsewhere,
// are the lines read_line alone gives, up to the first call that reports
// the end; plain lines go the quick way.
TEST(ReadPlainLine, gives_what_read_line_gives) {
  std::size_t plain_lines = 0;
  for (const line_case& c : line_cases) {
    SCOPED_TRACE(c.label);
    in_file fp(memory_source(c.bytes));
    line_state ls;
    std::vector<read_result> got;
    for (;;) {
      std::string_view view;
      if (read_plain_line(fp, view)) {
        ++plain_lines;
        got.push_back({std::string(view), 0});
        continue;
      }
      const int res = read_line(ls, fp, ls.text);
      got.push_back({ls.text, res});
      if (res == 1) break;
    }
    std::vector<read_result> want;
    for (const read_result& r : c.calls) {
      want.push_back(r);
      if (r.result == 1) break;
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      EXPECT_EQ(got[i].str, want[i].str);
      EXPECT_EQ(got[i].result, want[i].result);
    }
  }
  EXPECT_GE(plain_lines, 10u);
}

// A line's bytes are looked at several at a time: every byte value, at
// every place of the first words of a line, is kept, turned into a space
// or dropped as it is alone, and only a line of kept bytes is plain.
TEST(ReadLine, every_byte_at_every_place) {
  std::size_t wrong = 0;
  for (int b = 0; b < 256; ++b) {
    if (b == '\r' || b == '\n') continue;
    const char c = static_cast<char>(b);
    const bool kept = b >= 0x20 && b <= 0x7F;
    for (std::size_t at = 0; at < 20; ++at) {
      std::string bytes(24, 'a');
      bytes[at] = c;
      std::string want = bytes;
      if (b == '\t')
        want[at] = ' ';
      else if (!kept)
        want.erase(at, 1);
      const std::vector<read_result> got = read_all(bytes + "\r\n");
      wrong += got.empty() || got[0].str != want || got[0].result != 0;
      in_file fp(memory_source(bytes + "\r\n"));
      std::string_view view;
      const bool plain = read_plain_line(fp, view);
      wrong += plain != kept || (plain && view != bytes);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The configuration reader fills its own buffers; the cursor still goes back
// to the start of the shared line buffer, which keeps its contents.
TEST(ReadLine, other_buffer_leaves_text_and_resets_cursor) {
  in_file fp(memory_source("C:\\out\\\r\n"));
  line_state ls;
  ls.text = "abc def";
  ls.line = 4;
  std::string own = "old contents";
  EXPECT_EQ(read_line(ls, fp, own), 0);
  EXPECT_EQ(own, "C:\\out\\");
  EXPECT_EQ(ls.text, "abc def");
  EXPECT_EQ(ls.line, 0u);
}

struct word_case {
  const char* label;
  std::string text;
  std::vector<std::string> words;  // what successive next_word calls yield
};

// clang-format off
const word_case word_cases[] = {
    {"words among runs of spaces", "  abc   def  ", {"abc", "def", "", ""}},
    {"no leading space", "a b", {"a", "b", ""}},
    {"empty line", "", {"", ""}},
    {"only spaces", "     ", {"", ""}},
    {"DEL belongs to a word", "a\x7F" "b c", {"a\x7F" "b", "c", ""}},
    {"six words", "F.HTM http://h /d/ n .htm #r", {"F.HTM", "http://h", "/d/", "n", ".htm", "#r", ""}},
};
// clang-format on

TEST(NextWord, word_cases) {
  for (const word_case& c : word_cases) {
    SCOPED_TRACE(c.label);
    line_state ls;
    ls.text = c.text;
    ls.line = 0;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      SCOPED_TRACE("word " + std::to_string(i + 1));
      std::string word = "stale";
      next_word(ls, word);
      EXPECT_EQ(word, c.words[i]);
      ASSERT_LE(ls.line, ls.text.size());
      // The cursor rests on the space or the end behind the word.
      if (ls.line < ls.text.size()) {
        EXPECT_EQ(ls.text[ls.line], ' ');
      }
    }
    EXPECT_EQ(ls.line, ls.text.size());
  }
}

// The worked case end to end: a line read into the shared buffer, then its
// words taken at once.
TEST(NextWord, words_of_a_line_just_read) {
  in_file fp(memory_source("  abc   def  \r\n"));
  line_state ls;
  ASSERT_EQ(read_line(ls, fp, ls.text), 0);
  EXPECT_EQ(ls.text.size(), 13u);
  std::string w;
  next_word(ls, w);
  EXPECT_EQ(w, "abc");
  next_word(ls, w);
  EXPECT_EQ(w, "def");
  next_word(ls, w);
  EXPECT_EQ(w, "");
}

}  // namespace
}  // namespace tarnwick
