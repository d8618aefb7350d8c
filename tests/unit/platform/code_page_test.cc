// Names meet a UTF-16 host through code page 1252: every byte has a
// character of its own and comes back as it went.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick {
namespace {

TEST(CodePage, EveryByteGoesToTheHostAndBackUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::u16string wide = widen_1252(all);
  ASSERT_EQ(wide.size(), all.size());
  // Distinct bytes, distinct characters: no two names meet on the host.
  std::u16string sorted = wide;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(narrow_1252(wide), all);
}

TEST(CodePage, CharactersOfTheTable) {
  struct row {
    const char* what;
    std::string bytes;
    std::u16string wide;
  };
  const row rows[] = {
      {"ASCII as it is", "INDEX.HTM", u"INDEX.HTM"},
      {"Latin-1 letters", "caf\xE9\xC4", u"caf\u00E9\u00C4"},
      {"the euro sign", "\x80", u"\u20AC"},
      {"curly quotes and a dash", "\x93\x96\x94", u"\u201C\u2013\u201D"},
      {"an unassigned byte: C1 control", "\x81\x9D", u"\u0081\u009D"},
      {"Y with diaeresis", "\x9F\xFF", u"\u0178\u00FF"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(widen_1252(r.bytes), r.wide);
    EXPECT_EQ(narrow_1252(r.wide), r.bytes);
  }
}

TEST(CodePage, AHostNameOutsideTheCodePageHasNoBytes) {
  const std::u16string names[] = {
      u"\u4E2D\u6587.htm",  // CJK
      u"a\u0100b",          // Latin Extended-A, not in 1252
      u"\u20AC\u0080",      // U+0080 belongs to no byte (0x80 is the euro)
      u"\xD83D\xDE00.gif",  // a surrogate pair
  };
  for (const std::u16string& n : names) EXPECT_EQ(narrow_1252(n), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
