#include "view/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::view {
namespace {

struct text_case {
  const char* what;
  std::string bytes;
  std::string html;
};

TEST(HtmlText, EscapesAndTakesOtherBytesAsLatin1) {
  const text_case cases[] = {
      {"plain", "Walker's guide", "Walker&#39;s guide"},
      {"markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"Latin-1", "caf\xe9", "caf\xc3\xa9"},
      {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"cut UTF-8 is Latin-1", "\xc3", "\xc3\x83"},
      {"control bytes", std::string("a\0b\x1b", 4), "a b "},
      {"overlong NUL is Latin-1", "\xe0\x80\x80", "\xc3\xa0\xc2\x80\xc2\x80"},
      {"overlong '<' is Latin-1", "\xc0\xbc", "\xc3\x80\xc2\xbc"},
      {"surrogate is Latin-1", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"four bytes kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(html_text(c.bytes), c.html);
  }
}

struct js_case {
  const char* what;
  std::string text;
  std::string literal;
};

TEST(JsString, NothingEndsTheLiteralOrTheScript) {
  const js_case cases[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"markup", "</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"line end", "a\nb\r", "\"a\\u000ab\\u000d\""},
      {"line separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "\"a\\u2028b\\u2029\""},
      {"UTF-8 kept", "\xc3\x84rger", "\"\xc3\x84rger\""},
  };
  for (const js_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(js_string(c.text), c.literal);
  }
}

}  // namespace
}  // namespace tarnwick::view
