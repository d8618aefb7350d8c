// The import's summary and its progress line.
#include "import/summary.h"

#include <gtest/gtest.h>

#include "import/netscape_cache.h"
#include "test_support.h"

namespace tarnwick {
namespace {

TEST(ImportSummary, EveryReasonWithItsCount) {
  import_summary s;
  s.entries = 9;
  s.pages = 3;
  s.images = 2;
  count_left_out(s, left_out::missing_file);
  count_left_out(s, left_out::missing_file);
  count_left_out(s, left_out::form_answer);
  count_left_out(s, left_out::damaged_entry);
  count_left_out(s, left_out::older_copy);
  count_left_out(s, left_out::deleted_entry);
  EXPECT_EQ(
      "entries read: 9\n"
      "pages written: 3\n"
      "images written: 2\n"
      "left out: 6\n"
      "  not a page or an image: 0\n"
      "  URL too long for a table line: 0\n"
      "  incomplete file: 0\n"
      "  cached file missing: 2\n"
      "  encoding not decoded: 0\n"
      "  file name outside the cache directory: 0\n"
      "  answer to a form (POST): 1\n"
      "  damaged entry: 1\n"
      "  not a 200 answer: 0\n"
      "  older copy of a URL: 1\n"
      "  entry of an unknown version or form: 0\n"
      "  cached file a link, FIFO or device: 0\n"
      "  body past the decoded size cap: 0\n"
      "  entry still being written: 0\n"
      "  URL without a scheme: 0\n"
      "  deleted entry: 1\n",
      summary_text(s));
}

TEST(ImportMessages, BytesFromACacheCannotActOnTheTerminal) {
  struct row {
    std::string text;
    bool keep_newlines;
    std::string shown;
  };
  const row rows[] = {
      {"http://a/b c?d=1", false, "http://a/b c?d=1"},
      {"\x1b]0;owned\x07\x1b[2J", false, "%1B]0;owned%07%1B[2J"},
      {"a\rb\nc\td", false, "a%0Db%0Ac%09d"},
      {"a\nb", true, "a\nb"},
      {"\x7f\x9b\xc3\xa9", false, "%7F%9B%C3%A9"},
      {std::string("nul\0x", 5), false, "nul%00x"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.shown);
    EXPECT_EQ(r.shown, printable(r.text, r.keep_newlines));
  }
}

TEST(ImportProgress, ShownEveryStepAndEndedOnce) {
  std::string shown;
  out_file err(string_sink(shown));
  progress p;
  p.err = &err;
  p.step = 2;
  import_summary s;
  for (int i = 0; i < 5; ++i) {
    ++s.entries;
    show_progress(p, s);
  }
  end_progress(p);
  end_progress(p);
  (void)err.close();
  EXPECT_EQ("\r2 entries read\r4 entries read\n", shown);

  progress none;  // no terminal: nothing at all
  s.entries = 1000;
  show_progress(none, s);
  end_progress(none);
  EXPECT_FALSE(none.shown);
}

TEST(NetscapeIndex, FoundInAnyLetterCase) {
  struct row {
    const char* file;
    bool found;
  };
  const row rows[] = {{"index.db", true}, {"FAT.DB", true}, {"Index.Db", true}, {"fat", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    testing::scoped_temp_dir dir;
    testing::write_host_file(dir.path() + "/" + r.file, "x");
    outcome<std::string> path = find_netscape_index(dir.path());
    EXPECT_EQ(r.found, path.ok());
    if (r.found && path) {
      EXPECT_EQ(dir.path() + "/" + r.file, *path);
    } else if (!path) {
      const std::string& message = path.error().message();
      EXPECT_NE(std::string::npos, message.find("no index.db or fat.db")) << message;
    }
  }
}

}  // namespace
}  // namespace tarnwick
