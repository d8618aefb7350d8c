#include "import/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

using namespace std::string_literals;

struct head_case {
  const char* what;
  std::string raw;
  bool ok;
  int status;
  const char* type;
  const char* encoding;
  std::optional<std::uint64_t> length = std::nullopt;
};

const head_case head_cases[] = {
    // Firefox's response-head element: CR LF lines.
    {"crlf", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", true, 200,
     "text/html", ""},
    // Chromium's raw headers: NUL-ended strings, an empty one at the end.
    {"nul", "HTTP/1.0 200 OK\0Server: x\0Content-type: IMAGE/GIF\0\0"s, true, 200, "image/gif", ""},
    {"plain lf", "HTTP/1.1 404 Not Found\nContent-Type:text/plain\n", true, 404, "text/plain", ""},
    {"encoding", "HTTP/1.1 200 OK\r\nContent-Encoding:  GZip \r\nContent-Type: text/html\r\n", true,
     200, "text/html", "gzip"},
    {"first type counts",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: image/png\r\n", true, 200,
     "text/html", ""},
    {"type with only params", "HTTP/1.1 200 OK\r\nContent-Type: ;charset=x\r\n", true, 200, "", ""},
    {"no type", "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\n", true, 301, "", ""},
    {"no reason", "HTTP/1.1 200\r\nContent-Type: text/html\r\n", true, 200, "text/html", ""},
    {"length", "HTTP/1.1 200 OK\0Content-Length: 1234\0\0"s, true, 200, "", "", 1234},
    {"length not a number", "HTTP/1.1 200 OK\0Content-Length: 12x\0\0"s, true, 200, "", ""},
    {"length empty", "HTTP/1.1 200 OK\0Content-Length:\0\0"s, true, 200, "", ""},
    {"header not a type", "HTTP/1.1 200 OK\r\nX-Content-Type: text/html\r\n", true, 200, "", ""},
    {"no status line", "Content-Type: text/html\r\n", false, 0, "", ""},
    {"status not digits", "HTTP/1.1 2x0 OK\r\n", false, 0, "", ""},
    {"status too long", "HTTP/1.1 2000 OK\r\n", false, 0, "", ""},
    {"empty", "", false, 0, "", ""},
};

TEST(HttpHead, Table) {
  for (const head_case& c : head_cases) {
    SCOPED_TRACE(c.what);
    auto head = parse_http_head(c.raw);
    ASSERT_EQ(head.has_value(), c.ok);
    if (!head) continue;
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->type, c.type);
    EXPECT_EQ(head->encoding, c.encoding);
    EXPECT_EQ(head->content_length, c.length);
  }
}

}  // namespace
}  // namespace tarnwick
