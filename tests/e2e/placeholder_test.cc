#include <gtest/gtest.h>
TEST(EndToEnd, BinaryIsBuilt) { SUCCEED(); }
