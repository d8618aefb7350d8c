// The Netscape 1.x table reader: a URL listed more than once goes on once,
// from its newest file, in the place of its first line, and an entry whose
// line changes before it is handed on is counted, not handed on as it reads
// now.
#include "import/netscape1_table.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarnwick {
namespace {

using testing::scoped_temp_dir;
using testing::write_host_file;

/// One line of a table: the cached file's name, its URL, its file's time
/// and its body.
struct listed {
  const char* name;
  const char* url;
  std::int64_t modified;
  const char* body;
};

std::string table_of(const std::vector<listed>& lines) {
  std::string table = std::string(netscape1_header) + "\r\n";
  int n = 1;
  for (const listed& l : lines)
    table +=
        std::to_string(n++) + " 5 0 netscape\\cache\\" + l.name + " " + l.url + " text/html\r\n";
  return table;
}

void store(const std::string& dir, const std::vector<listed>& lines) {
  write_host_file(dir + "/fat", table_of(lines));
  for (const listed& l : lines) {
    const std::string path = dir + "/" + l.name;
    write_host_file(path, l.body);
    const utimbuf times{static_cast<time_t>(l.modified), static_cast<time_t>(l.modified)};
    ASSERT_EQ(0, ::utime(path.c_str(), &times));
  }
}

struct handed {
  std::string url, path;
  std::int64_t time;
  friend bool operator==(const handed&, const handed&) = default;
};

struct read_out {
  std::vector<handed> got;
  std::vector<std::string> warnings;
  import_summary s;
  status read;
};

/// The entries of the tables below.
constexpr std::uint64_t copies_listed = 6;

/// Reads the table in `dir`; `after_walk` runs once its copies_listed
/// entries are counted, before any is handed on.
read_out read_table(const std::string& dir, const std::function<void()>& after_walk = {}) {
  read_out out;
  cache_folder cache;
  EXPECT_TRUE(open_cache_folder(dir, cache));
  response_sink sink;
  sink.cache = &cache;
  sink.rules = answer_rules::archive;
  sink.warn = [&](const std::string& m) { out.warnings.push_back(m); };
  sink.take = [&](const cached_response& r) {
    out.got.push_back({r.url, r.body.path, r.time.value_or(-1)});
    return true;
  };
  std::uint64_t counted = 0;
  sink.counted = [&] {
    if (++counted == copies_listed && after_walk) after_walk();
  };
  out.read = read_netscape1_table(dir, out.s, sink);
  return out;
}

std::uint64_t count(const import_summary& s, left_out why) {
  return s.left[static_cast<std::size_t>(why)];
}

const std::vector<listed> copies = {
    {"X1.HTM", "http://h/x.html", 900000100, "x first"},
    {"Y.HTM", "http://h/y.html", 900000200, "y only"},
    {"X2.HTM", "http://h/x.html", 900000300, "x newest"},
    {"X3.HTM", "http://h/x.html", 900000150, "x older"},
    {"Z1.HTM", "http://h/z.html", 900000500, "z first"},
    {"Z2.HTM", "http://h/z.html", 900000500, "z tie"},
};

TEST(Netscape1Table, TheNewestCopyOfAURLWins) {
  scoped_temp_dir tmp;
  store(tmp.path(), copies);
  read_out r = read_table(tmp.path());
  ASSERT_TRUE(r.read.ok()) << r.read.message();
  EXPECT_EQ(r.s.entries, 6u);
  EXPECT_EQ(count(r.s, left_out::older_copy), 3u);
  EXPECT_EQ(r.s.newest, 900000500);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  const std::vector<handed> want = {{"http://h/x.html", tmp.path() + "/X2.HTM", 900000300},
                                    {"http://h/y.html", tmp.path() + "/Y.HTM", 900000200},
                                    {"http://h/z.html", tmp.path() + "/Z1.HTM", 900000500}};
  EXPECT_EQ(r.got, want);
}

// The table rewritten between the walk and the handing on: the line of the
// newest x now names another URL (of the same length, so that the lines
// after it stay where they were), and the z entry's file is newer. Neither
// goes on as it reads now; each is counted as being written and said.
TEST(Netscape1Table, AnEntryThatChangesBeforeItIsHandedOnIsCounted) {
  scoped_temp_dir tmp;
  store(tmp.path(), copies);
  read_out r = read_table(tmp.path(), [&] {
    std::vector<listed> now = copies;
    now[2].url = "http://h/q.html";
    write_host_file(tmp.path() + "/fat", table_of(now));
    const utimbuf later{900000900, 900000900};
    ASSERT_EQ(0, ::utime((tmp.path() + "/Z1.HTM").c_str(), &later));
  });
  ASSERT_TRUE(r.read.ok()) << r.read.message();
  EXPECT_EQ(count(r.s, left_out::being_written), 2u);
  const std::vector<handed> want = {{"http://h/y.html", tmp.path() + "/Y.HTM", 900000200}};
  EXPECT_EQ(r.got, want);
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_NE(r.warnings[0].find("line 4 changed while it was imported"), std::string::npos)
      << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("line 6 changed while it was imported"), std::string::npos)
      << r.warnings[1];
}

}  // namespace
}  // namespace tarnwick
