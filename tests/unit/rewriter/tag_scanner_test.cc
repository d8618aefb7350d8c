/*
 * Checks scan_page on whole pages: text passes through byte for byte, while image tags are
 * rewritten, kept or dropped depending on the options. Each scan builds a fresh run holding one
 * page and one image, sets the options, and feeds the input from memory or in small blocks into a
 * string. One table of cases drives three tests, which check the output, its independence from
 * block size, and the returned changed flag. The remaining tests build their own pages for the
 * stream buffer's edge, a large page and state carried between tags.
 */
#include "rewriter/tag_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "store/entry.h"
#include "support/bare_run.h"

namespace tarnwick {
namespace {

using testing::bare_run;

// Hands out its bytes at most `chunk` at a time, so block edges fall
// inside tags at every position.
struct chunky_source final : byte_source {
  chunky_source(std::string b, std::size_t c) : bytes(std::move(b)), chunk(c) {}
  // Once pos reaches the end, the minimum is 0, which tells the reader the input is over. A chunk
  // of 0 would give that answer on the first call, so callers use memory_source for that value
  // instead.
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    std::size_t take = std::min({n, chunk, bytes.size() - pos});
    std::memcpy(buf, bytes.data() + pos, take);
    pos += take;
    return static_cast<std::ptrdiff_t>(take);
  }
  std::string bytes;
  std::size_t chunk;
  // Never passes bytes.size(), since each read advances by at most what is left; the unsigned
  // subtraction in read relies on this.
  std::size_t pos = 0;
};

// The current page is intro.htm in http://h/docs/; the one image collected
// is pic.gif in the same directory.
void collect(run& r) {
  define_page(r.coll.entries, "intro.htm", "http://h", "/docs/", "intro", ".htm", "");
  define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
}

// A chunk of 0 means one in-memory source; any other value is the largest block a read may return.
// The output is closed and destroyed before the result is returned, so bytes still buffered in it
// are not missed.
std::string scan(const std::string& input, const std::string& opts, std::size_t chunk = 0) {
  bare_run w;
  collect(w.r);
  w.set_options(opts);
  in_file in(chunk ? std::make_unique<chunky_source>(input, chunk) : memory_source(input));
  std::string result;
  {
    out_file out(string_sink(result));
    scan_page(w.r.pass, w.r.coll.entries.first_page, in, out);
    EXPECT_TRUE(out.close());
  }
  return result;
}

// Takes the length explicitly because a std::string built from a bare literal stops at its first
// NUL. The count must match the literal: "<img\0 src=pic.gif>" is 18, with the NUL counted as one.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

// "img src=pic.gif " and padding to n characters in all.
std::string image_tag_text(std::size_t n) {
  std::string t = "img src=pic.gif ";
  // Needs n of at least 16, or resize would cut into the link or the space that ends it.
  t.resize(n, 'x');
  return t;
}
// The link text "img src=pic.gif" is 15 characters, so substr(15) keeps whatever follows it, be it
// a space or a NUL. The result is 6 characters longer: a tag text of 250 becomes 256, so the limit
// applies to the text read, not the text written.
std::string rewritten(const std::string& text) { return "img src=file:/pic.gif" + text.substr(15); }

struct scan_case {
  std::string label;
  std::string input;
  // Option letters in upper case, so "LP" stands for /l and /p together.
  std::string opts;
  std::string want;
};

// The lengths here count what lies between the brackets. At 250 the tag is still handled; at 251
// its characters go out as plain text, /p cannot drop it, and a later '<' opens a new tag.
std::vector<scan_case> scan_cases() {
  const std::string t250 = image_tag_text(250);
  const std::string t251 = image_tag_text(251);
  // The NUL sits right after the link, at index 15, and is padded like the others, so these two
  // cases show that it counts toward the limit although the handlers' text ends there.
  std::string nul250 = "img src=pic.gif" + std::string(1, '\0');
  nul250.resize(250, 'x');
  std::string nul251 = nul250 + "x";
  return {
      {"no tags, every byte kept", bytes("a\r\nb\0c\xff\x80>d\n", 11), "",
       bytes("a\r\nb\0c\xff\x80>d\n", 11)},
      {"empty page", "", "", ""},
      {"empty tag", "x<>y", "", "x<>y"},
      {"'<' inside a tag", "x<a <b>y", "", "x<a <b>y"},
      {"double brackets", "<<>>", "", "<<>>"},
      {"tag rewritten", "a<img src=pic.gif>b", "", "a<img src=file:/pic.gif>b"},
      {"comment is cut at its first '>'", "<!-- <img src=x.gif> -->", "",
       "<!-- <img src=x.gif> -->"},
      {"comment with /p", "<!-- <img src=x.gif> -->", "P", " -->"},
      {"/p drops a missing image", "a<img src=no.gif>b", "P", "ab"},
      {"missing image kept without /p", "a<img src=no.gif>b", "", "a<img src=no.gif>b"},
      {"/p keeps found images and other tags", "<p><img src=pic.gif></p>", "P",
       "<p><img src=file:/pic.gif></p>"},
      {"/l with /p drops every image", "<img src=pic.gif><b>", "LP", "<b>"},
      {"250 characters are handled", "<" + t250 + ">", "", "<" + rewritten(t250) + ">"},
      {"251 characters unchanged, then text", "<" + t251 + "><img src=pic.gif>", "",
       "<" + t251 + "><img src=file:/pic.gif>"},
      {"251 characters, '>' far behind", "<" + t251 + "yy>z", "", "<" + t251 + "yy>z"},
      {"'<' in the rest starts a new tag", "<" + t251 + "yy<img src=pic.gif>zz>", "",
       "<" + t251 + "yy<img src=file:/pic.gif>zz>"},
      {"over-long tag not dropped by /p", "<" + t251 + ">", "P", "<" + t251 + ">"},
      {"page ends after 251", "<" + t251, "", "<" + t251},
      {"NUL in a tag ends the handlers' text", bytes("<img src=pic.gif\0 alt>", 22), "",
       bytes("<img src=file:/pic.gif\0 alt>", 28)},
      {"NUL before the link", bytes("<img\0 src=pic.gif>", 18), "",
       bytes("<img\0 src=pic.gif>", 18)},
      {"NUL tail dropped with the tag", bytes("a<img src=no.gif\0x>b", 20), "P", "ab"},
      {"NUL counts toward 250", "<" + nul250 + ">", "", "<" + rewritten(nul250) + ">"},
      {"NUL counts toward 251", "<" + nul251 + ">", "", "<" + nul251 + ">"},
      {"0xFF in and out of tags", "\xff<\xff>\xff<img src=pic.gif \xff>", "",
       "\xff<\xff>\xff<img src=file:/pic.gif \xff>"},
      {"page ends inside a tag", "abc<img src=pic.gif", "", "abc<img src=pic.gif"},
      {"page ends inside a missing tag, /p", "abc<img src=no.gif", "P", "abc<img src=no.gif"},
      {"page ends right after '<'", "abc<", "", "abc<"},
  };
}

TEST(TagScanner, ByteStringsByTable) {
  for (const auto& c : scan_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(scan(c.input, c.opts), c.want);
  }
}

TEST(TagScanner, SameResultWhateverTheBlockSize) {
  // 1 puts a block edge between every two bytes. For a page starting with '<' and 250 characters,
  // 251 ends the first block just before the '>', while 250 and 252 end it one byte either side of
  // that.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 250u, 251u, 252u}) {
    for (const auto& c : scan_cases()) {
      SCOPED_TRACE(c.label + ", blocks of " + std::to_string(chunk));
      EXPECT_EQ(scan(c.input, c.opts, chunk), c.want);
    }
  }
}

TEST(TagScanner, ReportsWhetherTheCopyDiffersFromThePage) {
  // The page pass leaves a page alone on false; true on a copy that equals
  // the page only costs a replace, false on one that differs loses a change.
  for (std::size_t chunk : {0u, 1u, 7u, 251u}) {
    for (const auto& c : scan_cases()) {
      SCOPED_TRACE(c.label + ", blocks of " + std::to_string(chunk));
      bare_run w;
      collect(w.r);
      w.set_options(c.opts);
      in_file in(chunk ? std::make_unique<chunky_source>(c.input, chunk) : memory_source(c.input));
      std::string result;
      out_file out(string_sink(result));
      const bool changed = scan_page(w.r.pass, w.r.coll.entries.first_page, in, out);
      EXPECT_TRUE(out.close());
      // Stricter than the page pass needs, as the flag must be exact both ways. A missing image
      // kept without /p leaves the output equal to the input, so it must give false; one dropped
      // by /p must give true.
      EXPECT_EQ(changed, result != c.input);
    }
  }
}

TEST(TagScanner, TagsAcrossTheStreamBufferEdge) {
  const std::size_t edge = in_file::buffer_size;
  const std::string t250 = image_tag_text(250);
  const std::string t251 = image_tag_text(251);
  // Put the closing '>' (or the 251st character) a few bytes either side
  // of the first 64 KiB block's end.
  for (int shift = -3; shift <= 3; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    // The '<' lands at index lead, so the '>' or the 251st character lands at lead + 251, which is
    // edge + shift. Shift -1 makes it the last byte of the first block, shift 0 the first byte of
    // the second.
    std::size_t lead = edge + shift - 251;  // '<' + 250 characters, then '>'
    std::string text(lead, 'a');
    EXPECT_EQ(scan(text + "<" + t250 + ">tail", ""), text + "<" + rewritten(t250) + ">tail");
    EXPECT_EQ(scan(text + "<" + t251 + ">tail", ""), text + "<" + t251 + ">tail");
    EXPECT_EQ(scan(text + "<img src=no.gif>tail", "P"), text + "tail");
  }
}

TEST(TagScanner, LargePageStreamsThrough) {
  // About 1 MB: many tags, each at a different offset from the block edges.
  const std::string line = "line <img src=pic.gif> and <a href=x.htm> \r\n";
  const std::string want_line = "line <img src=file:/pic.gif> and <a href=x.htm> \r\n";
  std::string input, want;
  for (int i = 0; i < 24000; ++i) {
    input += line;
    want += want_line;
    // Two extra bytes every 1000 lines shift the 44-byte lines against the blocks, and also check
    // that NUL and 0xFF survive in a long stream.
    if (i % 1000 == 0) {
      input += bytes("\0\xff", 2);
      want += bytes("\0\xff", 2);
    }
  }
  std::string got = scan(input, "");
  // Sizes are compared first, and the contents through a plain bool, so a failure does not print
  // two strings of over a megabyte.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(TagScanner, MissingIsClearedBeforeEachTag) {
  // A missing image sets the marker; the next tag must start clean, or /p
  // would drop it too.
  EXPECT_EQ(scan("<img src=no.gif><b>x</b>", "P"), "<b>x</b>");
}

}  // namespace
}  // namespace tarnwick
