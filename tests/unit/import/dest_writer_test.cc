// DEST: the table lines and bodies it gets, what it leaves out and why, and
// that nothing is written outside it.
#include "import/dest_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "gzip_body.h"
#include "import/netscape_cache.h"
#include "status_check.h"
#include "test_support.h"
#include "text/lines.h"

namespace tarnwick {
namespace {

using testing::read_host_file;
using testing::scoped_temp_dir;
using testing::write_host_file;

TEST(DestWords, UrlTypeAndNames) {
  EXPECT_EQ("http://a/b%20c%09d%7F%C3%A9?x=1", table_url("http://a/b c\td\x7f\xc3\xa9?x=1"));
  EXPECT_EQ("text/html", table_type("text/html; charset=iso-8859-1"));
  EXPECT_EQ("image/gif", table_type("  image/gif"));
  EXPECT_EQ("", table_type(""));
  EXPECT_TRUE(is_page_type("TEXT/plain"));
  EXPECT_TRUE(is_image_type("Image/PNG"));
  EXPECT_FALSE(is_image_type("imag"));
  EXPECT_FALSE(is_page_type("application/zip"));
  EXPECT_EQ("b0000001", body_name(1));
  EXPECT_EQ("b12345678", body_name(12345678));
}

TEST(DestWords, AUrlMustHaveAScheme) {
  struct row {
    const char* url;
    bool has;
  };
  const row rows[] = {
      {"http://a/", true}, {"HTTPS://a/", true},  {"view-source:http://a/", true},
      {"a+b.c-d:x", true}, {"about:blank", true}, {"c.html", false},
      {"b c.html", false}, {"/x:y", false},       {"1http://a/", false},
      {"", false},         {"http", false},       {"ht tp://a/", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(r.has, has_scheme(r.url));
  }
}

TEST(BodyPath, StaysInsideTheCache) {
  struct row {
    const char* name;
    bool inside;
    const char* path;
  };
  const row rows[] = {
      {"cache3A2B.html", true, "/c/cache3A2B.html"},
      {"0A/cache3A2B.html", true, "/c/0A/cache3A2B.html"},
      {"CACHE\\M0ABC.HTM", true, "/c/CACHE/M0ABC.HTM"},
      {"./x..y", true, "/c/./x..y"},
      {"../etc/passwd", false, ""},
      {"0A/../../x", false, ""},
      {"..\\x", false, ""},
      {"/etc/passwd", false, ""},
      {"\\WINDOWS\\x", false, ""},
      {"C:\\NETSCAPE\\CACHE\\M1.HTM", false, ""},
      {"c:x", false, ""},
      {"", false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path;
    EXPECT_EQ(r.inside, body_path_in("/c", r.name, path));
    if (r.inside) {
      EXPECT_EQ(r.path, path);
    }
  }
}

struct dest_case {
  const char* name;
  std::string url;
  std::string type;
  std::string encoding;
  std::string stored;  // the body file's bytes ("" with no_file)
  bool no_file = false;
  bool incomplete = false;
  write_outcome outcome;
  std::string written;  // the body in DEST
  left_out why = left_out::not_page_or_image;
  std::int64_t date = 1600000000;  // the cache's date of the response
};

TEST(DestWriter, TakesOrCountsEachResponse) {
  scoped_temp_dir tmp;
  const std::string page = "<html><a href=\"http://a/x.html\">x</a></html>\n";
  const std::vector<dest_case> cases = {
      {"page", "http://a/index.html", "text/html", "", page, false, false, write_outcome::written,
       page},
      // A date before 1970 stands as none; the size is that of the decoded body.
      {"gzip image", "http://a/i.gif", "image/gif", "x-gzip", bfix::gzip_of("GIF89a..."), false,
       false, write_outcome::written, "GIF89a...", left_out::not_page_or_image, -5},
      {"type with charset", "http://a/t.txt", "text/plain; charset=x", "gzip", bfix::gzip_of("t"),
       false, false, write_outcome::written, "t"},
      {"other type", "http://a/z.zip", "application/zip", "", "PK", false, false,
       write_outcome::left_out, "", left_out::not_page_or_image},
      {"incomplete", "http://a/cut.html", "text/html", "", "<html>", false, true,
       write_outcome::left_out, "", left_out::incomplete},
      {"long URL", "http://a/" + std::string(240, 'u'), "text/html", "", page, false, false,
       write_outcome::left_out, "", left_out::url_too_long},
      {"missing file", "http://a/gone.html", "text/html", "", "", true, false,
       write_outcome::left_out, "", left_out::missing_file},
      {"brotli", "http://a/br.html", "text/html", "br", "....", false, false,
       write_outcome::left_out, "", left_out::cannot_decode},
      {"broken gzip", "http://a/bad.html", "text/html", "gzip", bfix::gzip_of(page).substr(0, 20),
       false, false, write_outcome::left_out, "", left_out::cannot_decode},
      {"last page", "http://a/last.html", "text/html", "", "last", false, false,
       write_outcome::written, "last"},
  };
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  dest_writer w;
  w.cache = &cache;
  ASSERT_TRUE(succeeded(open_dest(tmp.path() + "/dest", w)));
  import_summary s;
  std::vector<std::string> warnings;
  warn_fn warn = [&](const std::string& m) { warnings.push_back(m); };
  std::string table = "MCOM-Cache-file-allocation-table-format-1\r\n";
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const dest_case& c = cases[i];
    SCOPED_TRACE(c.name);
    cached_response r;
    r.url = c.url;
    r.content_type = c.type;
    r.content_encoding = c.encoding;
    r.incomplete = c.incomplete;
    r.time = c.date;
    r.body.path = tmp.path() + "/body" + std::to_string(i);
    if (!c.no_file) write_host_file(r.body.path, c.stored);
    const import_summary before = s;
    ASSERT_EQ(c.outcome, write_response(w, r, s, warn));
    if (c.outcome == write_outcome::written) {
      ++n;
      std::string file = w.dir + "/" + body_name(n);
      EXPECT_EQ(c.written, read_host_file(file));
      table += std::to_string(n) + " " + std::to_string(c.written.size()) + " " +
               std::to_string(c.date > 0 ? c.date : 0) + " " + file + " " + c.url + " " +
               table_type(c.type) + "\r\n";
    } else {
      const auto at = static_cast<std::size_t>(c.why);
      EXPECT_EQ(before.left[at] + 1, s.left[at]);
      EXPECT_FALSE(testing::host_file_exists(w.dir + "/" + body_name(n + 1)));
    }
  }
  ASSERT_TRUE(succeeded(close_dest(w)));
  EXPECT_EQ(table, read_host_file(w.dir + "/fat"));
  EXPECT_EQ(3u, s.pages);
  EXPECT_EQ(1u, s.images);
  EXPECT_EQ(5u, warnings.size());  // every reason but "not a page or an image" is said
}

// The size is known only once the body is written: a line that fits with a
// one-digit size but not with the body's own is left out, its body removed.
TEST(DestWriter, TheBodysSizeCountsInTheLineLength) {
  scoped_temp_dir tmp;
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  dest_writer w;
  w.cache = &cache;
  ASSERT_TRUE(succeeded(open_dest(tmp.path() + "/dest", w)));
  const std::string body(12345, 'x');
  const std::string head = "1 5 7 " + w.dir + "/" + body_name(1) + " http://a/";
  for (std::size_t extra : {0u, 3u, 4u}) {
    SCOPED_TRACE(extra);
    const std::size_t room = max_line_length - head.size() - std::string(" text/html").size();
    cached_response r;
    r.url = "http://a/" + std::string(room - extra, 'u');
    r.content_type = "text/html";
    r.time = 7;
    r.body.path = tmp.path() + "/body";
    write_host_file(r.body.path, body);
    import_summary s;
    const write_outcome got = write_response(w, r, s, nullptr);
    // Four more digits of size need four characters of the URL's room.
    if (extra < 4) {
      EXPECT_EQ(write_outcome::left_out, got);
      EXPECT_EQ(1u, s.left[static_cast<std::size_t>(left_out::url_too_long)]);
      EXPECT_FALSE(testing::host_file_exists(w.dir + "/" + body_name(1)));
    } else {
      EXPECT_EQ(write_outcome::written, got);
    }
  }
  ASSERT_TRUE(succeeded(close_dest(w)));
  const std::string table = read_host_file(w.dir + "/fat");
  EXPECT_NE(std::string::npos, table.find("\r\n1 12345 7 " + w.dir + "/" + body_name(1)));
  EXPECT_EQ(std::string::npos, table.find(body_name(2)));
}

// A stretch of known length whose file ends before it is left out as
// incomplete, and no body is left in DEST; one that is whole is written.
TEST(DestWriter, AStretchThatEndsEarly) {
  scoped_temp_dir tmp;
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  dest_writer w;
  w.cache = &cache;
  ASSERT_TRUE(succeeded(open_dest(tmp.path() + "/dest", w)));
  write_host_file(tmp.path() + "/blocks", "0123456789");
  struct stretch_case {
    std::uint64_t offset, length;
    write_outcome outcome;
    std::string written;
  };
  const stretch_case cases[] = {
      {2, 5, write_outcome::written, "23456"},
      {6, 8, write_outcome::left_out, ""},
      {0, 10, write_outcome::written, "0123456789"},
  };
  std::uint64_t n = 0;
  for (const stretch_case& c : cases) {
    SCOPED_TRACE(c.offset);
    cached_response r;
    r.url = "http://a/s" + std::to_string(c.offset) + ".html";
    r.content_type = "text/html";
    r.body = body_source{tmp.path() + "/blocks", c.offset, c.length};
    import_summary s;
    ASSERT_EQ(c.outcome, write_response(w, r, s, nullptr));
    if (c.outcome == write_outcome::written) {
      EXPECT_EQ(read_host_file(w.dir + "/" + body_name(++n)), c.written);
    } else {
      EXPECT_EQ(1u, s.left[static_cast<std::size_t>(left_out::incomplete)]);
      EXPECT_FALSE(testing::host_file_exists(w.dir + "/" + body_name(n + 1)));
    }
  }
  ASSERT_TRUE(succeeded(close_dest(w)));
}

TEST(DestWriter, APlantedLinkIsNotFollowed) {
  scoped_temp_dir tmp;
  const std::string outside = tmp.path() + "/outside";
  write_host_file(outside, "keep me");
  testing::make_host_dir(tmp.path() + "/dest");
  const std::string planted = tmp.path() + "/dest/" + body_name(1);
  ASSERT_EQ(0, ::symlink(outside.c_str(), planted.c_str()));
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  dest_writer w;
  w.cache = &cache;
  // Found when DEST is opened: it is no earlier import's.
  status opened = open_dest(tmp.path() + "/dest", w);
  EXPECT_FALSE(opened);
  const std::string& message = opened.message();
  EXPECT_NE(std::string::npos, message.find("holds " + body_name(1))) << message;
  // Planted once the import is under way.
  ASSERT_EQ(0, ::unlink(planted.c_str()));
  ASSERT_TRUE(succeeded(open_dest(tmp.path() + "/dest", w)));
  ASSERT_EQ(0, ::symlink(outside.c_str(), planted.c_str()));
  cached_response r;
  r.url = "http://a/";
  r.content_type = "text/html";
  r.body.path = tmp.path() + "/body";
  write_host_file(r.body.path, "new");
  import_summary s;
  EXPECT_EQ(write_outcome::failed, write_response(w, r, s, nullptr));
  EXPECT_EQ("keep me", read_host_file(outside));
}

TEST(DestWriter, APathThatCannotStandInALineIsRefused) {
  scoped_temp_dir tmp;
  const std::string too_long = "/" + std::string(130, 'd');
  for (const std::string& name :
       {std::string("/with space"), std::string("/back\\slash"), std::string("/tab\there"),
        std::string("/wild?card"), std::string("/star*"), too_long}) {
    SCOPED_TRACE(name);
    dest_writer w;
    status opened = open_dest(tmp.path() + name, w);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(opened.message().empty());
  }
}

}  // namespace
}  // namespace tarnwick
