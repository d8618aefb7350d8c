#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/fat.h"
#include "intake/tests_ahead.h"
#include "platform/posix_fs.h"
#include "support/memory_fs.h"
#include "support/test_support.h"
#include "text/lines.h"

namespace tarnwick {
namespace {

using testing::make_host_dir;
using testing::scoped_temp_dir;
using testing::write_host_file;

// A cache and an output directory in a temporary current directory.
struct CachedFileTests : ::testing::Test {
  scoped_temp_dir dir;
  paths where;
  std::unique_ptr<file_system> fs;

  void SetUp() override {
    make_host_dir(dir.path() + "/net");
    make_host_dir(dir.path() + "/net/cache");
    make_host_dir(dir.path() + "/out");
    where.pagedir = "out\\";
    where.pagetemp = "out\\temp.htm";
    where.fatindex = "net\\cache\\fat";
    fs = make_posix_fs(process_env, dir.path());
  }

  void write_table(const std::vector<std::string>& cached_files,
                   std::string header = std::string(fat_header)) {
    std::string text = header + "\r\n";
    for (const std::string& f : cached_files) text += "1 2 3 " + f + " http://a.b/c text/html\r\n";
    write_host_file(dir.path() + "/net/cache/fat", text);
  }
};

TEST_F(CachedFileTests, AnswersOnlyWhereNothingTheRunDoesCouldChangeTheAnswer) {
  write_host_file(dir.path() + "/net/cache/M1.TXT", "x");
  write_host_file(dir.path() + "/out/M2.TXT", "x");
  write_host_file(dir.path() + "/tarnwick.rpt", "x");
  write_host_file(dir.path() + "/M3.TXT", "x");
  ASSERT_EQ(::symlink("M1.TXT", (dir.path() + "/net/cache/LINK.TXT").c_str()), 0);
  make_host_dir(dir.path() + "/net/cache/SUB");
  struct row {
    const char* cached_file;
    bool readable;
  };
  const row rows[] = {
      {"net\\cache\\M1.TXT", true},
      {"net/cache/M1.TXT", true},
      {"net\\cache\\m1.txt", false},  // only in another letter case: asked at its turn
      {"net\\cache\\GONE.TXT", false},
      {"out\\M2.TXT", false},           // beside the pages, which the run writes
      {"tarnwick.rpt", false},          // the report, which the run empties
      {"M3.TXT", false},                // beside the report
      {"net\\cache\\LINK.TXT", false},  // a link may lead to what the run writes
      {"net\\cache\\SUB", false},
      {"", false},
  };
  std::vector<std::string> names;
  for (const row& r : rows) names.push_back(r.cached_file);
  write_table(names);
  cached_file_tests ahead(*fs, where);
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].cached_file);
    EXPECT_EQ(ahead.found_readable(k, rows[k].cached_file), rows[k].readable);
  }
  // Past the table's end nothing is known.
  EXPECT_FALSE(ahead.found_readable(std::size(rows), "net\\cache\\M1.TXT"));
}

TEST_F(CachedFileTests, ALineReadOtherwiseThanTheIntakeReadsItIsNotKnown) {
  write_host_file(dir.path() + "/net/cache/M1.TXT", "x");
  write_host_file(dir.path() + "/net/cache/M2.TXT", "x");
  write_table({"net\\cache\\M1.TXT"});
  cached_file_tests ahead(*fs, where);
  EXPECT_FALSE(ahead.found_readable(0, "net\\cache\\M2.TXT"));
}

TEST_F(CachedFileTests, ATableWithAnotherHeaderOrNoneAnswersNothing) {
  write_host_file(dir.path() + "/net/cache/M1.TXT", "x");
  write_table({"net\\cache\\M1.TXT"}, "MCOM-Cache-file-allocation-table-format-2");
  {
    cached_file_tests ahead(*fs, where);
    EXPECT_FALSE(ahead.found_readable(0, "net\\cache\\M1.TXT"));
  }
  ASSERT_EQ(::unlink((dir.path() + "/net/cache/fat").c_str()), 0);
  cached_file_tests ahead(*fs, where);
  EXPECT_FALSE(ahead.found_readable(0, "net\\cache\\M1.TXT"));
}

// More lines than the threads may test ahead, so that every thread waits
// for the intake and goes on, and every batch is answered by its thread.
TEST_F(CachedFileTests, EveryLineOfALongTableIsAnsweredInOrder) {
  constexpr std::size_t batches_ahead = 8;
  const std::size_t lines =
      cached_file_tests::thread_count * cached_file_tests::batch * batches_ahead * 3 + 17;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < lines; ++k) {
    std::string name = std::to_string(k);
    name.insert(0, 1, 'F');
    name += ".TXT";
    // Every third file is missing.
    if (k % 3 != 1) write_host_file(dir.path() + "/net/cache/" + name, "");
    names.push_back("net\\cache\\" + name);
  }
  write_table(names);
  cached_file_tests ahead(*fs, where, batches_ahead);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < lines; ++k)
    wrong += ahead.found_readable(k, names[k]) != (k % 3 != 1);
  EXPECT_EQ(wrong, 0u);
}

// Each thread passes over the lines of the other threads' batches; those
// lines count as the intake's read_line counts them, whatever they hold.
TEST_F(CachedFileTests, LinesOfEveryShapeCountAsTheIntakeCountsThem) {
  const std::string odd[] = {
      "1 2 3 net\\cache\\X.TXT http://a.b/c text/html\r\n",     // plain
      "\r\n\r\n",                                               // blank lines: no line
      "\x01\r\n",                                               // only a control byte: no line
      "1\t2 3 net\\cache\\X.TXT http://a.b/c text/html\r\n",    // a tab between words
      "1 2 3 net\\cache\\X.TXT http://a.b/\xe9 text/html\r\n",  // a byte above 127
      "1 2 3 net\\cache\\X.TXT http://a.b/" + std::string(max_line_length + 40, 'c') +
          " text/html\r\n",                                // longer than a line may be
      "1 2 3 net\\cache\\X.TXT http://a.b/c text/html\n",  // LF alone
  };
  std::string text = std::string(fat_header) + "\r\n";
  std::vector<std::string> names;  // of each line, as the intake numbers them
  const std::size_t rows = cached_file_tests::thread_count * cached_file_tests::batch * 3;
  for (std::size_t k = 0; k < rows; ++k) {
    const std::string& shape = odd[k % std::size(odd)];
    if (shape.find("X.TXT") == std::string::npos) {
      text += shape;
    } else {
      std::string name = "F" + std::to_string(k) + ".TXT";
      std::string line = shape;
      line.replace(line.find("X.TXT"), 5, name);
      text += line;
      write_host_file(dir.path() + "/net/cache/" + name, "x");
      names.push_back("net\\cache\\" + name);
    }
  }
  write_host_file(dir.path() + "/net/cache/fat", text);
  cached_file_tests ahead(*fs, where);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < names.size(); ++k) wrong += !ahead.found_readable(k, names[k]);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(CachedFileTests, StopsWhereverTheIntakeStops) {
  std::vector<std::string> names(10000, "net\\cache\\M1.TXT");
  write_host_file(dir.path() + "/net/cache/M1.TXT", "x");
  write_table(names);
  cached_file_tests ahead(*fs, where, 2);
  EXPECT_TRUE(ahead.found_readable(0, names[0]));
  // Destroyed here, with its threads waiting for room: it must not hang.
}

TEST_F(CachedFileTests, AFileSystemWithoutASiblingAnswersNothing) {
  write_host_file(dir.path() + "/net/cache/M1.TXT", "x");
  write_table({"net\\cache\\M1.TXT"});
  testing::memory_fs memory;
  cached_file_tests ahead(memory, where);
  EXPECT_FALSE(ahead.found_readable(0, "net\\cache\\M1.TXT"));
}

}  // namespace
}  // namespace tarnwick
