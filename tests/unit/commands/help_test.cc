#include "commands/help.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

std::string help_bytes() {
  std::string bytes;
  out_file out(string_sink(bytes));
  help(out);
  EXPECT_TRUE(out.close());
  return bytes;
}

TEST(Help, WritesTheFixedLinesWithTheirEmptyLinesBytewise) {
  const std::string text = help_bytes();
  // Lines 1 and 2 and the description's last line carry their own CR LF,
  // ahead of the line end of the line output.
  const std::string head =
      "Tarnwick V0.21 alpha\r\n\n"
      "Copyright (c) the tarnwick authors\r\n\n"
      "This software will process cache directories produced by\n"
      "Netscape WWW navigator and produce in a separate directory\n"
      "a list of .html pages that can be viewed offline by html\n"
      "viewing software.\r\n\n";
  ASSERT_GE(text.size(), head.size());
  EXPECT_EQ(text.substr(0, head.size()), head);

  // The closing notices end their paragraph with an empty line of its own.
  const std::string notices = text.substr(head.size());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.substr(notices.size() - 3), "\r\n\n");
  EXPECT_NE(notices.find("WARRANTY"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
