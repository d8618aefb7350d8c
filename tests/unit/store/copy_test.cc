#include "store/copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/memory_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::memory_world;

// Test bytes that show a lost, repeated or swapped block. i * 7 alone would repeat every 256
// bytes; the i / 251 term shifts each run, so byte 0 is 0 but byte 256 is 1.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

struct size_case {
  const char* what;
  std::size_t size;
  std::size_t read_chunk;  // the most a single read delivers
  std::vector<std::size_t> writes;
};

TEST(Copyfile, CopiesEveryByteInWholeBlocks) {
  const std::size_t B = copy_block_size;
  const std::size_t any = static_cast<std::size_t>(-1);
  const size_case cases[] = {
      {"empty source: empty copy, nothing written", 0, any, {}},
      {"one byte", 1, any, {1}},
      {"exactly one block: one write, the read of 0 ends it", B, any, {B}},
      {"one block and one byte", B + 1, any, {B, 1}},
      {"three blocks exactly", 3 * B, any, {B, B, B}},
      {"short reads are joined into whole blocks", 2 * B + 5, 1000, {B, B, 5}},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_world w;
    w.fs.read_chunk = c.read_chunk;
    std::string bytes = pattern(c.size);
    w.fs.add("C:\\cache\\M1", bytes);
    EXPECT_EQ(copy_file(w.r.host, "C:\\out\\a.htm", "C:\\cache\\M1"), copy_result::copied);
    ASSERT_TRUE(w.fs.has("C:\\out\\a.htm"));
    EXPECT_EQ(w.fs.content("C:\\out\\a.htm"), bytes);
    EXPECT_EQ(w.fs.write_sizes, c.writes);
    EXPECT_EQ(w.out_text(), "");  // the callers print the destination
    EXPECT_EQ(w.err_text(), "");
  }
}

TEST(Copyfile, MissingSourceSetsFlagAndCreatesNothing) {
  memory_world w;
  EXPECT_EQ(copy_file(w.r.host, "C:\\out\\a.htm", "C:\\cache\\gone"), copy_result::no_source);
  EXPECT_FALSE(w.fs.has("C:\\out\\a.htm"));
  EXPECT_EQ(w.fs.calls, std::vector<std::string>{"open_read C:\\cache\\gone"});
  EXPECT_EQ(w.out_text() + w.err_text(), "");
}

TEST(Copyfile, DestinationThatCannotBeCreatedIsSilent) {
  memory_world w;
  w.fs.add("src", "abc");
  w.fs.refuse_create = true;
  EXPECT_EQ(copy_file(w.r.host, "C:\\nodir\\a.htm", "src"), copy_result::no_destination);
  EXPECT_EQ(w.out_text() + w.err_text(), "");
}

// In both offsets -1 switches the fault off; 0 or more is the number of bytes that pass before it
// strikes.
struct failure_case {
  const char* what;
  std::ptrdiff_t read_error_after;
  std::ptrdiff_t write_error_after;
  bool close_fails;
};

TEST(Copyfile, FailurePartWayLeavesNoTruncatedCopy) {
  const std::ptrdiff_t B = static_cast<std::ptrdiff_t>(copy_block_size);
  const failure_case cases[] = {
      {"read error on the first read", 0, -1, false},
      {"read error after one block", B, -1, false},
      {"read error inside the second block", B + 100, -1, false},
      {"write error on the first block", -1, 10, false},
      {"write error on the last block", -1, 2 * B + 3, false},
      {"every write succeeds but the close fails", -1, -1, true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_world w;
    w.fs.add("src", pattern(2 * copy_block_size + 10));
    w.fs.read_error_after = c.read_error_after;
    w.fs.write_error_after = c.write_error_after;
    w.fs.close_fails = c.close_fails;
    EXPECT_EQ(copy_file(w.r.host, "C:\\out\\x.gif", "src"), copy_result::failed);
    EXPECT_FALSE(w.fs.has("C:\\out\\x.gif"));
    EXPECT_EQ(w.err_text(),
              "tarnwick: copy to C:\\out\\x.gif failed; the partial copy was removed\n");
    EXPECT_EQ(w.out_text(), "");
  }
}

struct in_host_case {
  const char* what;
  kernel_copy_end in_host;
  copy_result result;
  std::vector<std::size_t> writes;  // what reached the destination's sink
  const char* err;
};

TEST(Copyfile, CopiesInTheHostWhereItCanAndThroughTheBufferWhereItRefuses) {
  const std::size_t B = copy_block_size;
  const in_host_case cases[] = {
      {"the host copies it all: no block passes through the program",
       kernel_copy_end::done,
       copy_result::copied,
       {2 * B + 10},
       ""},
      {"the host refuses: the blocks are copied",
       kernel_copy_end::refused,
       copy_result::copied,
       {B, B, 10},
       ""},
      {"the host fails part-way: no partial copy is left",
       kernel_copy_end::failed,
       copy_result::failed,
       {B + 5},
       "tarnwick: copy to C:\\out\\x.gif failed; the partial copy was removed\n"},
  };
  for (const in_host_case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_world w;
    const std::string bytes = pattern(2 * B + 10);
    w.fs.add("src", bytes);
    w.fs.in_host = c.in_host;
    EXPECT_EQ(copy_file(w.r.host, "C:\\out\\x.gif", "src"), c.result);
    EXPECT_EQ(w.fs.write_sizes, c.writes);
    if (c.result == copy_result::copied) {
      EXPECT_EQ(w.fs.content("C:\\out\\x.gif"), bytes);
    }
    if (c.result == copy_result::failed) {
      EXPECT_FALSE(w.fs.has("C:\\out\\x.gif"));
    }
    EXPECT_EQ(w.err_text(), c.err);
  }
}

TEST(Copyfile, AnOpenedSourceIsCopiedWithoutOpeningItAgain) {
  memory_world w;
  w.fs.add("src", "abc");
  std::unique_ptr<byte_source> opened = w.fs.open_read("src");
  w.fs.calls.clear();
  EXPECT_EQ(copy_opened(w.r.host, "C:\\out\\a.gif", "src", std::move(opened)), copy_result::copied);
  EXPECT_EQ(w.fs.content("C:\\out\\a.gif"), "abc");
  for (const std::string& call : w.fs.calls) EXPECT_NE(call, "open_read src");
  EXPECT_EQ(copy_opened(w.r.host, "C:\\out\\b.gif", "src", nullptr), copy_result::no_source);
  EXPECT_FALSE(w.fs.has("C:\\out\\b.gif"));
}

TEST(Copyfile, ReplacesAnExistingDestinationOnARealDirectory) {
  testing::test_world w;
  testing::make_host_dir(w.host("out"));
  testing::make_host_dir(w.host("cache"));
  std::string bytes = pattern(copy_block_size + 77);
  testing::write_host_file(w.host("cache/M00A1"), bytes);
  testing::write_host_file(w.host("out/a.htm"), std::string(100000, 'x'));
  EXPECT_EQ(copy_file(w.r.host, "C:\\out\\a.htm", "C:\\cache\\M00A1"), copy_result::copied);
  EXPECT_EQ(testing::read_host_file(w.host("out/a.htm")), bytes);
}

TEST(Copyfile, ACopyOntoItsOwnSourceKeepsTheFile) {
  testing::test_world w;
  testing::make_host_dir(w.host("out"));
  std::string bytes = pattern(copy_block_size * 2 + 5);
  testing::write_host_file(w.host("out/index.htm"), bytes);
  // The same file under another spelling of its path, as /c into the
  // output directory gives it.
  EXPECT_EQ(copy_file(w.r.host, "C:\\OUT\\INDEX.HTM", "out\\index.htm"), copy_result::copied);
  EXPECT_EQ(testing::read_host_file(w.host("out/index.htm")), bytes);
}

}  // namespace
}  // namespace tarnwick
