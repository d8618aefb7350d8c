// A file the store replaces whole is written beside its final name and
// renamed over it only when all of it was written: every way that can fail
// leaves the previous file as it was and no new file behind.
#include "store/fresh_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::failing_fs;
using testing::test_world;

const std::string path = "C:\\out\\list.txt";
const std::string fresh = "C:\\out\\list.txt.new";
const std::string previous = "the previous list\r\n";
const std::string written = "the new list, written in full\r\n";

const std::string not_written =
    "tarnwick: C:\\out\\list.txt could not be written; the previous list is kept\n";
const std::string not_replaced =
    "tarnwick: C:\\out\\list.txt could not be replaced; the previous list is kept\n";

enum class before { file, nothing, directory };  // what stands at `path` first

struct fresh_case {
  const char* label;
  before there;
  std::ptrdiff_t write_fail_after;  // -1: every write goes through
  bool close_fails;
  bool rename_fails;
  bool refuse_write;  // the new file cannot be created
  bool opened;        // open_fresh gave an open file
  std::string err;
  std::vector<std::string> calls;
  std::string after;  // what `path` holds at the end
};

// clang-format off
const fresh_case fresh_cases[] = {
    {"written whole, then renamed over the old file", before::file, -1, false, false, false, true,
     "", {"create_new " + fresh, "rename " + fresh + " " + path}, written},
    {"no file there before", before::nothing, -1, false, false, false, true, "",
     {"create_new " + fresh, "rename " + fresh + " " + path}, written},
    {"disk full at once", before::file, 0, false, false, false, true, not_written,
     {"create_new " + fresh, "remove " + fresh}, previous},
    {"disk full part-way", before::file, 10, false, false, false, true, not_written,
     {"create_new " + fresh, "remove " + fresh}, previous},
    {"close fails", before::file, -1, true, false, false, true, not_written,
     {"create_new " + fresh, "remove " + fresh}, previous},
    {"rename fails", before::file, -1, false, true, false, true, not_replaced,
     {"create_new " + fresh, "rename " + fresh + " " + path, "remove " + fresh}, previous},
    // Not written at all, and nothing said: the callers stay silent then.
    {"the new file cannot be created", before::file, -1, false, false, true, false, "",
     {"create_new " + fresh}, previous},
    {"a directory stands in the file's place", before::directory, -1, false, false, false, false,
     "", {}, ""},
};
// clang-format on

TEST(FreshFile, replaces_the_file_only_when_all_of_it_was_written) {
  for (const fresh_case& c : fresh_cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    testing::make_host_dir(w.host("out"));
    if (c.there == before::file) testing::write_host_file(w.host("out/list.txt"), previous);
    if (c.there == before::directory) testing::make_host_dir(w.host("out/list.txt"));
    failing_fs ffs(*w.fs);
    ffs.only = "list.txt";
    ffs.write_fail_after = c.write_fail_after;
    ffs.close_fails = c.close_fails;
    ffs.rename_fails = c.rename_fails;
    ffs.refuse_write = c.refuse_write;
    run r(platform{ffs, w.screen, w.out, w.err});

    out_file out = open_fresh(ffs, path);
    EXPECT_EQ(out.is_open(), c.opened);
    if (out.is_open()) {
      out.write(written);
      put_fresh_in_place(r.host, out, path, "list");
    }

    EXPECT_EQ(w.out_text(), "");
    EXPECT_EQ(w.err_text(), c.err);
    EXPECT_EQ(ffs.calls, c.calls);
    EXPECT_EQ(testing::list_host_dir(w.host("out")), std::vector<std::string>{"list.txt"});
    if (c.there == before::directory) {
      EXPECT_EQ(testing::list_host_dir(w.host("out/list.txt")), std::vector<std::string>{});
    } else {
      EXPECT_EQ(testing::read_host_file(w.host("out/list.txt")), c.after);
    }
  }
}

}  // namespace
}  // namespace tarnwick
