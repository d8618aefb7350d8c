#include "platform/stream.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick
