// The sink of a new page's copy: what it copies in the host, what it
// writes itself, and that the page gets exactly the bytes written to it.
#include "rewriter/copied_page.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_fs.h"

namespace tarnwick {
namespace {

using testing::memory_fs;

std::vector<std::string> copies_of(const memory_fs& fs) {
  std::vector<std::string> got;
  for (const std::string& call : fs.calls)
    if (call.starts_with("copy_range_in_host ")) got.push_back(call);
  return got;
}

TEST(CopiedPage, ThePageGetsWhatWasWrittenWhateverTheHostDoes) {
  const std::string run_and_more(unchanged_run_size + 100, 'r');
  struct sink_case {
    const char* label;
    std::string cached;     // the source as the host holds it
    std::string unchanged;  // written before the first change
    std::string changed;    // written after it (none: no change)
    kernel_copy_end host;   // how the host's copies end
    std::vector<std::string> copies;
    std::size_t written;  // bytes the sink wrote itself
    bool closed_ok;
  };
  const sink_case cases[] = {
      {"unchanged, copied",
       "abc<p>def",
       "abc<p>def",
       "",
       kernel_copy_end::done,
       {"copy_range_in_host 0 9"},
       0,
       true},
      {"unchanged, the host refuses",
       "abc<p>def",
       "abc<p>def",
       "",
       kernel_copy_end::refused,
       {"copy_range_in_host 0 9"},
       9,
       true},
      {"changed before a whole run",
       "abc<img>",
       "abc",
       "<IMG>",
       kernel_copy_end::done,
       {},
       8,
       true},
      {"changed after a whole run",
       run_and_more + "<img>",
       run_and_more,
       "<IMG>",
       kernel_copy_end::done,
       {"copy_range_in_host 0 65636"},
       5,
       true},
      {"the source is shorter now than the scan read it",
       "abc",
       "abcdef",
       "",
       kernel_copy_end::done,
       {"copy_range_in_host 0 6"},
       3,
       true},
      {"the host fails part-way",
       "abcdefgh",
       "abcdefgh",
       "",
       kernel_copy_end::failed,
       {"copy_range_in_host 0 8"},
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    memory_fs fs;
    fs.range_in_host = c.host;
    fs.add("C:\\cache\\M1", c.cached);
    copied_page page(fs, fs.open_read("C:\\cache\\M1"), fs.open_write("C:\\out\\a.htm"));
    // The scan reads the cached file through the sink's reader.
    std::unique_ptr<byte_source> reader = page.reader();
    char first[3] = {};
    EXPECT_EQ(reader->read(first, sizeof first), 3);
    EXPECT_EQ(std::string(first, 3), c.cached.substr(0, 3));

    ASSERT_TRUE(page.write(c.unchanged.data(), c.unchanged.size()));
    if (!c.changed.empty()) {
      page.first_change();
      ASSERT_TRUE(page.write(c.changed.data(), c.changed.size()));
    }
    EXPECT_EQ(page.close(), c.closed_ok);

    EXPECT_EQ(copies_of(fs), c.copies);
    std::size_t written = 0;
    for (std::size_t n : fs.write_sizes) written += n;
    EXPECT_EQ(written, c.written);
    if (c.closed_ok) {
      EXPECT_TRUE(fs.content("C:\\out\\a.htm") == c.unchanged + c.changed) << "the page differs";
      EXPECT_EQ(page.copied_in_host(), c.unchanged.size() + c.changed.size() - c.written);
    }
  }
}

// Once the host refused a copy, the rest of the page is written without
// asking again.
TEST(CopiedPage, AHostThatRefusedIsNotAskedAgain) {
  memory_fs fs;
  const std::string bytes(3 * unchanged_run_size, 'q');
  fs.add("C:\\cache\\M1", bytes);
  copied_page page(fs, fs.open_read("C:\\cache\\M1"), fs.open_write("C:\\out\\a.htm"));
  for (std::size_t at = 0; at < bytes.size(); at += 1000)
    ASSERT_TRUE(page.write(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)));
  EXPECT_TRUE(page.close());
  EXPECT_EQ(copies_of(fs).size(), 1u);
  EXPECT_TRUE(fs.content("C:\\out\\a.htm") == bytes);
  EXPECT_EQ(page.copied_in_host(), 0u);
}

}  // namespace
}  // namespace tarnwick
