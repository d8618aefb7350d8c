// DEST: the table lines and bodies it gets, what it leaves out and why, and
// that nothing is written outside it.
#include "import/dest_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gzip_body.h"
#include "import/netscape_cache.h"
#include "status_check.h"
#include "store/optimisations.h"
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
  // The last digit names the folder: as long as the flat "b0000001".
  EXPECT_EQ("1/000000", body_name(1));
  EXPECT_EQ("0/000001", body_name(10));
  EXPECT_EQ("8/1234567", body_name(12345678));
  EXPECT_EQ("b/000000", body_name(1, second_generation));
  EXPECT_EQ("j/999999", body_name(9999999, second_generation));
  EXPECT_TRUE(is_flat_body_name("c0000001"));
  EXPECT_FALSE(is_flat_body_name("d0000001"));
  EXPECT_FALSE(is_flat_body_name("b000001"));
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

// A link planted in DEST, in the place of a body, of a folder of bodies or
// of an earlier import's flat body, is refused when DEST is opened and
// never written through once the import is under way.
TEST(DestWriter, APlantedLinkIsNotFollowed) {
  struct row {
    const char* name;
    std::string planted;  // its path in DEST
    bool to_folder;       // the link leads to a folder, else to a file
  };
  const row rows[] = {
      {"a body", body_name(1), false},
      {"a folder of bodies", body_name(1).substr(0, 1), true},
      {"a flat body", "b0000001", false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    scoped_temp_dir tmp;
    const std::string outside = tmp.path() + "/outside";
    const std::string target = c.to_folder ? outside : outside + "/file";
    testing::make_host_dir(outside);
    if (!c.to_folder) write_host_file(target, "keep me");
    const std::string dest = tmp.path() + "/dest";
    const std::string planted = dest + "/" + c.planted;
    testing::make_host_dir(dest);
    testing::make_host_dir(dest + "/" + body_name(1).substr(0, 1));
    write_host_file(dest + "/fat", "MCOM-Cache-file-allocation-table-format-1\r\n");
    if (c.to_folder) ::rmdir(planted.c_str());
    ASSERT_EQ(0, ::symlink(target.c_str(), planted.c_str()));
    cache_folder cache;
    ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
    dest_writer w;
    w.cache = &cache;
    // Found when DEST is opened: it is no earlier import's.
    status opened = open_dest(dest, w);
    EXPECT_FALSE(opened);
    EXPECT_NE(std::string::npos, opened.message().find("holds " + c.planted)) << opened.message();
    // Planted once the import is under way: the body goes into the folder
    // held open, or is not written.
    ASSERT_EQ(0, ::unlink(planted.c_str()));
    if (c.to_folder) testing::make_host_dir(planted);
    ASSERT_TRUE(succeeded(open_dest(dest, w)));
    if (c.to_folder) {
      ASSERT_EQ(0, ::rename(planted.c_str(), (dest + "/held").c_str()));
    }
    ASSERT_EQ(0, ::symlink(target.c_str(), planted.c_str()));
    cached_response r;
    r.url = "http://a/";
    r.content_type = "text/html";
    r.body.path = tmp.path() + "/body";
    write_host_file(r.body.path, "new");
    import_summary s;
    const write_outcome got = write_response(w, r, s, nullptr);
    if (c.to_folder) {
      EXPECT_EQ(write_outcome::written, got);
      EXPECT_EQ("new", read_host_file(dest + "/held/" + body_name(1).substr(2)));
      EXPECT_TRUE(std::filesystem::is_empty(outside));
    } else {
      EXPECT_EQ(c.planted == "b0000001" ? write_outcome::written : write_outcome::failed, got);
      EXPECT_EQ("keep me", read_host_file(target));
    }
  }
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

// What one import into DEST left and said.
struct import_record {
  std::vector<std::string> said;
  std::map<std::string, std::string> files;  // DEST's files by name
  import_summary counts;
  bool finished = false;  // every response taken and the table closed
};

/// The responses of `feed` (a fixed list, made with the cache's own files
/// under `cache_dir`) taken into DEST at `dest_dir`, as a reader takes
/// them: each entry counted before it is taken, and the reader's own
/// messages said in order. `workers` 0 writes every body at once.
using response_feed = std::function<void(std::size_t, cached_response&, std::string&)>;

import_record import_into(const std::string& cache_dir, const std::string& dest_dir,
                          std::size_t responses, const response_feed& feed, unsigned workers,
                          const std::function<void(const std::string&)>& after_open = nullptr) {
  import_record got;
  cache_folder cache;
  EXPECT_TRUE(open_cache_folder(cache_dir, cache));
  dest_writer w;
  w.cache = &cache;
  EXPECT_TRUE(succeeded(open_dest(dest_dir, w)));
  if (after_open) after_open(w.dir);
  start_dest_workers(w, workers);
  warn_fn warn = [&](const std::string& m) { got.said.push_back(m); };
  bool stopped = false;
  for (std::size_t i = 0; i < responses && !stopped; ++i) {
    cached_response r;
    std::string reader_says;
    feed(i, r, reader_says);
    ++got.counts.entries;
    if (!reader_says.empty()) {
      say_in_order(w, reader_says, warn);
      continue;
    }
    stopped = write_response(w, r, got.counts, warn) == write_outcome::failed;
  }
  if (!finish_dest_writes(w) || stopped) {
    got.said.push_back("stopped; " + abandon_dest(w));
  } else {
    const status closed = close_dest(w);
    got.finished = closed.ok();
    EXPECT_TRUE(succeeded(closed));
  }
  for (const std::string& name : testing::list_host_dir(dest_dir)) {
    const std::string path = dest_dir + "/" + name;
    got.files[name] = std::filesystem::is_directory(path) ? "(a folder)" : read_host_file(path);
  }
  return got;
}

void expect_same_import(const import_record& want, const import_record& got) {
  EXPECT_EQ(want.said, got.said);
  EXPECT_EQ(want.files, got.files);
  EXPECT_EQ(want.finished, got.finished);
  EXPECT_EQ(want.counts.entries, got.counts.entries);
  EXPECT_EQ(want.counts.pages, got.counts.pages);
  EXPECT_EQ(want.counts.images, got.counts.images);
  EXPECT_EQ(want.counts.left, got.counts.left);
}

/// Turns the kernel's copies on or off for one scope.
struct kernel_copies_set {
  explicit kernel_copies_set(bool on) : was(optimised().kernel_copies) {
    detail::active_optimisations.kernel_copies = on;
  }
  ~kernel_copies_set() { detail::active_optimisations.kernel_copies = was; }
  bool was;
};

// A cache of every kind of body an import meets, in a fixed mix: written
// whole or as a stretch, decoded, left out before its body is read or once
// it is written (which frees its number for the next body), a reader's
// message, a line that fits only while the bodies' numbers are short.
class mixed_cache {
 public:
  explicit mixed_cache(const std::string& dir) : dir_(dir) {
    write_host_file(dir + "/blocks", std::string(5000, 'b') + "0123456789" + std::string(100, 'e'));
    write_host_file(dir + "/page", "<html>a page</html>\n");
    write_host_file(dir + "/big", std::string(12345, 'x'));
    write_host_file(dir + "/gif.gz", bfix::gzip_of("GIF89a a picture"));
    std::string text;
    for (int k = 0; k < 300; ++k) text += std::to_string(k * 7919) + " ";
    write_host_file(dir + "/bad.gz", bfix::gzip_of(text).substr(0, 40));
    write_host_file(dir + "/one", "1");
    write_host_file(dir + "/empty", "");
    blocks_ = std::make_shared<random_file>(*open_random(dir + "/blocks"));
  }

  static constexpr std::size_t kinds = 14;

  void operator()(std::size_t i, cached_response& r, std::string& reader_says) const {
    r.url = "http://a/" + std::to_string(i) + ".html";
    r.content_type = "text/html";
    r.time = 1000 + static_cast<std::int64_t>(i);
    r.body.path = dir_ + "/page";
    switch (i % kinds) {
      case 0:  // a page, whole
        break;
      case 1:  // an image, gzip
        r.url = "http://a/" + std::to_string(i) + ".gif";
        r.content_type = "image/gif";
        r.content_encoding = "gzip";
        r.body.path = dir_ + "/gif.gz";
        break;
      case 2:  // a stretch of a file at an offset
        r.body = body_source{dir_ + "/blocks", 5000, 10};
        break;
      case 3:  // a missing file
        r.body.path = dir_ + "/gone";
        break;
      case 4:  // a broken gzip body: written in part, then removed
        r.content_encoding = "gzip";
        r.body.path = dir_ + "/bad.gz";
        break;
      case 5:  // a stretch past its file's end: only part of it is there
        r.body = body_source{dir_ + "/blocks", 5100, 500};
        break;
      case 6: {  // a stretch a reader opens itself, as the block-file reader does
        std::shared_ptr<const random_file> f = blocks_;
        r.body = body_source{dir_ + "/blocks", 4990, 20};
        r.body.open = [f] { return std::make_unique<stretch_source>(f, 4990, 20); };
        break;
      }
      case 7: {  // ... and one that its file ends before
        std::shared_ptr<const random_file> f = blocks_;
        r.body = body_source{dir_ + "/blocks", 5050, 200};
        r.body.open = [f] { return std::make_unique<stretch_source>(f, 5050, 200); };
        break;
      }
      case 8:  // the reader's own message about an entry
        reader_says = "entry " + std::to_string(i) + ": damaged, left out";
        break;
      case 9:  // not a page or an image
        r.content_type = "application/zip";
        break;
      case 10:  // an encoding not decoded
        r.content_encoding = "compress";
        break;
      case 11:  // a line that fits only with the size of its body's digits
      case 12:  // ... and one that fits only with a number of two digits
        r.url = long_url(i);
        r.body.path = dir_ + (i % kinds == 11 ? "/big" : "/one");
        break;
      case 13:  // a body of nothing
        r.body.path = dir_ + "/empty";
        break;
    }
  }

  /// A URL whose line with the shortest size and a number of `digits`
  /// fills a table line exactly.
  std::string url_filling(std::size_t digits, const std::string& dest) const {
    const std::string rest = " 0 1000 " + dest + "/" + body_name(1) + " http://a/ text/html";
    return "http://a/" + std::string(max_line_length - digits - rest.size(), 'u');
  }

  std::string dest;  // DEST's canonical path, for the long URLs

 private:
  std::string long_url(std::size_t i) const {
    // The date's digits do not change (1000 + i, i below 9000).
    return url_filling(i % kinds == 11 ? 3 : 2, dest);
  }

  std::string dir_;
  std::shared_ptr<random_file> blocks_;
};

// The bodies written on workers, and copied in the kernel, leave DEST as
// one thread reading every body leaves it: the same table, the same names
// (a body left out frees its number for the next one), the same counts,
// and the messages in the same order.
TEST(DestWriter, WorkersLeaveWhatOneThreadLeaves) {
  scoped_temp_dir tmp;
  testing::make_host_dir(tmp.path() + "/cache");
  mixed_cache feed(tmp.path() + "/cache");
  const std::string dest = tmp.path() + "/dest";
  testing::make_host_dir(dest);
  feed.dest = *canonical_directory(dest);
  std::filesystem::remove_all(dest);
  // Past a hundred bodies, so that the numbers' digits change under way.
  const std::size_t responses = 30 * mixed_cache::kinds;
  import_record want;
  {
    kernel_copies_set plain(false);
    want = import_into(tmp.path() + "/cache", dest, responses, std::cref(feed), 0);
  }
  ASSERT_TRUE(want.finished);
  EXPECT_GT(want.counts.pages, 100u);
  EXPECT_EQ(30u, want.counts.left[static_cast<std::size_t>(left_out::missing_file)]);
  EXPECT_GT(want.counts.left[static_cast<std::size_t>(left_out::url_too_long)], 30u);
  struct config {
    unsigned workers;
    bool kernel;
  };
  for (const config c : {config{0, true}, config{4, false}, config{4, true}, config{1, true}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, kernel copies " +
                 (c.kernel ? "on" : "off"));
    std::filesystem::remove_all(dest);
    kernel_copies_set copies(c.kernel);
    expect_same_import(
        want, import_into(tmp.path() + "/cache", dest, responses, std::cref(feed), c.workers));
  }
}

// A body that cannot be created stops the import at that response, with
// workers as without: the same message, the counts as they stood when it
// was taken, no table put in place and no body left.
TEST(DestWriter, WorkersStopWhereOneThreadStops) {
  scoped_temp_dir tmp;
  testing::make_host_dir(tmp.path() + "/cache");
  mixed_cache feed(tmp.path() + "/cache");
  const std::string dest = tmp.path() + "/dest";
  testing::make_host_dir(dest);
  feed.dest = *canonical_directory(dest);
  std::filesystem::remove_all(dest);
  const std::size_t responses = 10 * mixed_cache::kinds;
  // A folder in the place of the 20th body: bodies left out before it
  // have moved its response well past the 20th.
  auto plant = [](const std::string& dir) { testing::make_host_dir(dir + "/" + body_name(20)); };
  const import_record want =
      import_into(tmp.path() + "/cache", dest, responses, std::cref(feed), 0, plant);
  ASSERT_FALSE(want.finished);
  ASSERT_GE(want.said.size(), 2u);
  EXPECT_EQ("cannot create " + feed.dest + "/" + body_name(20), want.said[want.said.size() - 2]);
  EXPECT_EQ(19u, want.counts.pages + want.counts.images);
  EXPECT_LT(want.counts.entries, 50u);
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    std::filesystem::remove_all(dest);
    expect_same_import(
        want, import_into(tmp.path() + "/cache", dest, responses, std::cref(feed), workers, plant));
  }
}

}  // namespace
}  // namespace tarnwick
