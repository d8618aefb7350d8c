#include "platform/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(Stream, MemorySourceDeliversBytesThenEnd) {
  in_file in{memory_source(std::string("a\0b", 3))};
  EXPECT_EQ(in.get(), 'a');
  EXPECT_EQ(in.get(), 0);
  EXPECT_EQ(in.get(), 'b');
  EXPECT_EQ(in.get(), in_file::eof);
  EXPECT_EQ(in.get(), in_file::eof);
}

TEST(Stream, StringSinkReceivesEverythingOnClose) {
  std::string target;
  out_file out{string_sink(target)};
  std::string big(out_file::buffer_size + 10, 'x');
  out.put('<');
  out.write(big);
  out.write(">");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(target, "<" + big + ">");
}

// As a C text stream writes on Windows: every "\n" as "\r\n", wherever
// it falls in a write, and every other byte (a lone "\r", a NUL) as it is.
TEST(Stream, CrlfSinkWritesEachLineEndAsCrLf) {
  struct row {
    std::vector<std::string> writes;
    std::string written;
  };
  const row rows[] = {
      {{"a\nb\n"}, "a\r\nb\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      {{"\r5 of 8\r", "\n"}, "\r5 of 8\r\r\n"},
      {{"no end", ""}, "no end"},
      {{std::string("a\0\nb", 4)}, std::string("a\0\r\nb", 5)},
  };
  for (const row& r : rows) {
    std::string target;
    std::unique_ptr<byte_sink> sink = crlf_sink(string_sink(target));
    for (const std::string& w : r.writes) ASSERT_TRUE(sink->write(w.data(), w.size()));
    EXPECT_TRUE(sink->close());
    EXPECT_EQ(target, r.written);
  }
}

}  // namespace
}  // namespace tarnwick
