#include "text/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

struct search_case {
  const char* label;
  std::string src;
  std::string find;
  bool found;
  std::size_t ptr;  // expected position after the word; 99 = left alone
};

TEST(WordSearch, FindsFirstOccurrenceIgnoringAsciiCase) {
  const search_case cases[] = {
      {"plain", "img src=x", "src", true, 7},
      {"upper text", "IMG SRC=x", "src", true, 7},
      {"upper word", "img src=x", "SRC", true, 7},
      {"inside a longer word", "img lowsrc=a", "src", true, 10},
      {"first of two", "src src", "src", true, 3},
      {"at the very end", "a href", "href", true, 6},
      {"single character", "a =b", "=", true, 3},
      {"missing", "img alt=x", "src", false, 99},
      {"word longer than text", "sr", "src", false, 99},
      {"partial at the end", "img sr", "src", false, 99},
      {"empty text", "", "=", false, 99},
      {"bytes from 0x80 are not folded", "\xe9t\xe9", "\xc9T\xc9", false, 99},
      {"only letters fold", "a[b", "A{B", false, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t ptr = 99;
    EXPECT_EQ(tarnwick::search_word(c.src, c.find, ptr), c.found);
    EXPECT_EQ(ptr, c.ptr);
  }
}

TEST(WordSearch, TextWithNulIsSearchedToItsEnd) {
  // The tag text can hold any byte; the view is searched as a whole.
  std::string src("x\0src", 5);
  std::size_t ptr = 0;
  EXPECT_TRUE(tarnwick::search_word(src, "src", ptr));
  EXPECT_EQ(ptr, 5u);
}

TEST(StringEdits, InsertInFrontAndDeleteFromFront) {
  struct edit_case {
    const char* label;
    std::string dst;
    std::string ins;  // put in front first (may be empty)
    std::size_t del;  // then this many deleted from the front
    std::string want;
  };
  const edit_case cases[] = {
      {"directory in front", "pics/", "/docs/", 0, "/docs/pics/"},
      {"insert into empty", "", "dir/", 0, "dir/"},
      {"insert nothing", "dir/", "", 0, "dir/"},
      {"local prefix off", "file:/map.htm#n", "", 6, "map.htm#n"},
      {"delete all exactly", "file:/", "", 6, ""},
      {"delete more than there is", "file", "", 6, ""},
      {"delete from empty", "", "", 3, ""},
      {"insert then delete", "b", "a", 1, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string s = c.dst;
    prepend(s, c.ins);
    drop_front(s, c.del);
    EXPECT_EQ(s, c.want);
  }
}

}  // namespace
}  // namespace tarnwick
