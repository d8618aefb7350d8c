// Today's caches through the importer's producers into DEST: which answers
// make table lines, how a URL stands in one, and one line per URL from its
// newest copy. The same answers are stored once in a cache2 folder and once
// in a Simple Cache folder, so both formats follow one set of rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser_entries.h"
#include "gzip_body.h"
#include "import/chromium_cache.h"
#include "import/dest_writer.h"
#include "import/firefox_cache.h"
#include "import/newest_copies.h"
#include "status_check.h"
#include "test_support.h"
#include "text/lines.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using testing::read_host_file;
using testing::scoped_temp_dir;
using testing::write_host_file;

/// One stored answer, as either browser would keep it.
struct answer {
  std::string url;
  std::vector<std::string> head;  // the status line, then "Name: value" lines
  std::string body;
  std::int64_t time = 1700000000;  // when it was stored, seconds since 1970
};

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

void store_cache2(const std::string& dir, const std::vector<answer>& answers) {
  std::filesystem::create_directories(dir + "/entries");
  int n = 0;
  for (const answer& a : answers) {
    bfix::cache2_file f;
    f.key = "O^partitionKey=%28http%2Cp" + std::to_string(n) + "%29,:" + a.url;
    f.body = a.body;
    f.elements = bfix::cache2_elements(joined(a.head, "\r\n"));
    f.last_modified = static_cast<std::uint32_t>(a.time);
    write_host_file(dir + "/entries/E" + std::to_string(100 + n++), f.bytes());
  }
}

void store_simple(const std::string& dir, const std::vector<answer>& answers) {
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const answer& a : answers) {
    bfix::simple_file f;
    f.key = "1/0/_dk_http://p" + std::to_string(n) + " http://p" + std::to_string(n) + " " + a.url;
    f.body = a.body;
    f.response.headers = joined(a.head, "\0"s) + '\0';
    f.response.response_time = (a.time + 11644473600) * 1000000;
    char name[32];
    std::snprintf(name, sizeof name, "%016x_0", 0x100 + n++);
    write_host_file(dir + "/" + name, f.bytes());
  }
}

/// What an import of the answers gave.
struct imported {
  std::string table;  // DEST/fat
  import_summary summary;
  std::string dest;
  std::vector<std::string> warnings;
};

using reader_fn = status (*)(const std::string&, import_summary&, const response_sink&);
/// A reader_fn, or a test's own reading of a folder.
using folder_reader =
    std::function<status(const std::string&, import_summary&, const response_sink&)>;

imported import_into(const std::string& cache_dir, const folder_reader& read,
                     const std::string& dest) {
  imported got;
  cache_folder cache;
  EXPECT_TRUE(open_cache_folder(cache_dir, cache));
  dest_writer w;
  w.cache = &cache;
  EXPECT_TRUE(succeeded(open_dest(dest, w)));
  got.dest = w.dir;
  response_sink sink;
  sink.cache = &cache;
  sink.warn = [&](const std::string& m) { got.warnings.push_back(m); };
  sink.take = [&](const cached_response& r) {
    return write_response(w, r, got.summary, sink.warn) != write_outcome::failed;
  };
  EXPECT_TRUE(succeeded(read(cache_dir, got.summary, sink)));
  EXPECT_TRUE(succeeded(close_dest(w)));
  got.table = read_host_file(w.dir + "/fat");
  return got;
}

struct format_case {
  const char* name;
  void (*store)(const std::string&, const std::vector<answer>&);
  const char* folder;
  reader_fn read;
  /// The table's date is the cache's time of the response: for cache2 its
  /// last fetch, which its entries here hold this long after they were stored.
  std::int64_t fetched_after;
  /// The date a line gives for an answer stored at `time`.
  std::string date(std::int64_t time) const { return std::to_string(time + fetched_after); }
};

const format_case formats[] = {
    {"cache2", store_cache2, "cache2", read_firefox_cache, 100},
    {"Simple Cache", store_simple, "Cache_Data", read_chromium_cache, 0},
};

const std::vector<std::string> html = {"HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8"};

std::string count_of(const import_summary& s, left_out why) {
  return std::string(reason_text(why)) + " " +
         std::to_string(s.left[static_cast<std::size_t>(why)]);
}

TEST(BrowserCaches, WhatMakesATableLine) {
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/" + f.folder;
    const std::vector<answer> answers = {
        {"http://host/a.html", html, "<p>a</p>"},
        {"http://host/notes.txt", {"HTTP/1.1 200 OK", "Content-Type: text/plain"}, "notes"},
        {"http://host/logo.png", {"HTTP/1.1 200 OK", "Content-Type: IMAGE/PNG"}, "PNG"},
        {"http://host/style.css", {"HTTP/1.1 200 OK", "Content-Type: text/css"}, "p{}"},
        {"http://host/app.js", {"HTTP/1.1 200 OK", "Content-Type: text/javascript"}, "x()"},
        {"http://host/gone.html", {"HTTP/1.1 404 Not Found", "Content-Type: text/html"}, "no"},
        {"http://host/moved.html", {"HTTP/1.1 301 Moved", "Location: /a.html"}, ""},
        {"http://host/short.html",
         {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 99"},
         "cut"},
        {"http://host/gz.html",
         {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Encoding: gzip"},
         bfix::gzip_of("<p>unzipped</p>")},
        {"http://host/dict.html",
         {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Encoding: dcb"},
         "\xff\xd8\xff"},
        // Chromium escapes spaces in the URLs of its keys, which split them.
        {"http://host/a\x01"
         "b\x7f.html",
         html, "<p>odd</p>"},
    };
    f.store(cache, answers);
    imported got = import_into(cache, f.read, tmp.path() + "/dest");
    const std::string d = got.dest;
    const std::string t = f.date(1700000000);
    EXPECT_EQ(got.table,
              "MCOM-Cache-file-allocation-table-format-1\r\n"
              "1 8 " +
                  t + " " + d +
                  "/1/000000 http://host/a.html text/html\r\n"
                  "2 5 " +
                  t + " " + d +
                  "/2/000000 http://host/notes.txt text/plain\r\n"
                  "3 3 " +
                  t + " " + d +
                  "/3/000000 http://host/logo.png image/png\r\n"
                  "4 15 " +
                  t + " " + d +
                  "/4/000000 http://host/gz.html text/html\r\n"
                  "5 10 " +
                  t + " " + d + "/5/000000 http://host/a%01b%7F.html text/html\r\n");
    EXPECT_EQ(read_host_file(d + "/1/000000"), "<p>a</p>");
    EXPECT_EQ(read_host_file(d + "/4/000000"), "<p>unzipped</p>");
    const import_summary& s = got.summary;
    EXPECT_EQ(s.entries, answers.size());
    EXPECT_EQ(s.pages, 4u);
    EXPECT_EQ(s.images, 1u);
    EXPECT_EQ(count_of(s, left_out::not_page_or_image), "not a page or an image 2");
    EXPECT_EQ(count_of(s, left_out::not_ok_answer), "not a 200 answer 2");
    EXPECT_EQ(count_of(s, left_out::incomplete), "incomplete file 1");
    EXPECT_EQ(count_of(s, left_out::cannot_decode), "encoding not decoded 1");
  }
}

// The same URL in two partitions is written once, from the newer copy,
// whichever the folder lists first.
TEST(BrowserCaches, NewestCopyOfAUrl) {
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    for (bool newer_first : {false, true}) {
      SCOPED_TRACE(newer_first ? "newer first" : "older first");
      scoped_temp_dir tmp;
      const std::string cache = tmp.path() + "/" + f.folder;
      answer older{"http://host/a.html", html, "old", 1700000000};
      answer newer{"http://host/a.html", html, "new", 1700000500};
      answer other{"http://host/b.html", html, "b", 1600000000};
      f.store(cache, newer_first ? std::vector<answer>{newer, other, older}
                                 : std::vector<answer>{older, other, newer});
      imported got = import_into(cache, f.read, tmp.path() + "/dest");
      EXPECT_EQ(got.table,
                "MCOM-Cache-file-allocation-table-format-1\r\n"
                "1 3 " +
                    f.date(1700000500) + " " + got.dest +
                    "/1/000000 http://host/a.html text/html\r\n"
                    "2 1 " +
                    f.date(1600000000) + " " + got.dest +
                    "/2/000000 http://host/b.html text/html\r\n");
      EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "new");
      EXPECT_EQ(count_of(got.summary, left_out::older_copy), "older copy of a URL 1");
    }
  }
}

// A table line holds 254 characters: a URL that makes it exactly that long
// is written, one a byte longer is left out and counted.
TEST(BrowserCaches, LineLimitToTheByte) {
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/" + f.folder;
    const std::string dest = std::filesystem::weakly_canonical(tmp.path()).string() + "/dest";
    const std::string fixed = "1 4 " + f.date(1700000000) + " " + dest + "/1/000000  text/html";
    ASSERT_LT(fixed.size() + 20, max_line_length);
    const std::string prefix = "http://host/";
    std::string fits = prefix + std::string(max_line_length - fixed.size() - prefix.size(), 'f');
    std::string over =
        prefix + std::string(max_line_length - fixed.size() - prefix.size() + 1, 'o');
    f.store(cache, {{over, html, "over"}, {fits, html, "fits"}});
    imported got = import_into(cache, f.read, dest);
    const std::string line =
        "1 4 " + f.date(1700000000) + " " + got.dest + "/1/000000 " + fits + " text/html";
    EXPECT_EQ(line.size(), max_line_length);
    EXPECT_EQ(got.table, "MCOM-Cache-file-allocation-table-format-1\r\n" + line + "\r\n");
    EXPECT_EQ(count_of(got.summary, left_out::url_too_long), "URL too long for a table line 1");
  }
}

/// Sets a file's modification time an hour back.
void make_old(const std::string& path) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// An entry file that is not whole: one changed just now is most likely one
// a running browser is still writing, and is said to be; an old one is
// damaged.
TEST(BrowserCaches, EntriesBeingWrittenAreToldFromDamagedOnes) {
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/" + f.folder;
    f.store(cache, {{"http://host/fresh.html", html, "<p>fresh</p>"},
                    {"http://host/old.html", html, "<p>old</p>"}});
    const std::string entries = f.read == read_firefox_cache ? cache + "/entries" : cache;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(entries))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(2u, files.size());
    // Cut each off where a browser still writing it would have got to.
    for (const std::string& file : files) {
      const std::string bytes = read_host_file(file);
      write_host_file(file, bytes.substr(0, bytes.size() - 30));
    }
    make_old(files[1]);
    imported got = import_into(cache, f.read, tmp.path() + "/dest");
    EXPECT_EQ(count_of(got.summary, left_out::being_written), "entry still being written 1");
    EXPECT_EQ(count_of(got.summary, left_out::damaged_entry), "damaged entry 1");
    ASSERT_EQ(2u, got.warnings.size());
    std::string said = got.warnings[0] + "\n" + got.warnings[1];
    EXPECT_NE(std::string::npos, said.find(files[0] + ": not a whole")) << said;
    EXPECT_NE(std::string::npos, said.find("the browser may still be running")) << said;
  }
}

TEST(BrowserCaches, FormAnswersAndDamagedEntriesAreCounted) {
  scoped_temp_dir tmp;
  // cache2: a POST answer carries an id tag; an entry of an unknown version
  // is named with its number.
  std::filesystem::create_directories(tmp.path() + "/cache2/entries");
  bfix::cache2_file post;
  post.key = "~1234,:http://host/form.html";
  write_host_file(tmp.path() + "/cache2/entries/A1", post.bytes());
  bfix::cache2_file future;
  future.version = 9;
  future.two_word_trailer = false;
  write_host_file(tmp.path() + "/cache2/entries/A2", future.bytes());
  write_host_file(tmp.path() + "/cache2/entries/A3", "junk");
  make_old(tmp.path() + "/cache2/entries/A3");  // not one a browser is writing now
  imported got = import_into(tmp.path() + "/cache2", read_firefox_cache, tmp.path() + "/d1");
  EXPECT_EQ(count_of(got.summary, left_out::form_answer), "answer to a form (POST) 1");
  EXPECT_EQ(count_of(got.summary, left_out::unknown_layout),
            "entry of an unknown version or form 1");
  EXPECT_EQ(count_of(got.summary, left_out::damaged_entry), "damaged entry 1");
  ASSERT_EQ(got.warnings.size(), 2u);
  // Said in the order the folder gives its files.
  const std::string said = got.warnings[0] + "\n" + got.warnings[1];
  EXPECT_NE(said.find("/A2: a cache2 entry of version 9, which this program does not know"),
            std::string::npos)
      << said;

  // Simple Cache: an upload key, a body cut off when stored, one compressed
  // with a shared dictionary; "_1" and "_s" files are not entries.
  const std::string cd = tmp.path() + "/Cache_Data";
  std::filesystem::create_directories(cd);
  bfix::simple_file upload;
  upload.key = "1/7/http://host/form.html";
  write_host_file(cd + "/0000000000000001_0", upload.bytes());
  bfix::simple_file cut;
  cut.response.flags |= 1u << 12;
  write_host_file(cd + "/0000000000000002_0", cut.bytes());
  bfix::simple_file dict;
  dict.response.extra_flags |= 1;
  write_host_file(cd + "/0000000000000003_0", dict.bytes());
  bfix::simple_file future_simple;
  future_simple.version = 6;
  write_host_file(cd + "/0000000000000004_0", future_simple.bytes());
  write_host_file(cd + "/0000000000000005_1", "stream 2");
  write_host_file(cd + "/0000000000000006_s", "sparse");
  got = import_into(cd, read_chromium_cache, tmp.path() + "/d2");
  EXPECT_EQ(got.summary.entries, 4u);
  EXPECT_EQ(count_of(got.summary, left_out::form_answer), "answer to a form (POST) 1");
  EXPECT_EQ(count_of(got.summary, left_out::incomplete), "incomplete file 1");
  EXPECT_EQ(count_of(got.summary, left_out::cannot_decode), "encoding not decoded 1");
  EXPECT_EQ(count_of(got.summary, left_out::unknown_layout),
            "entry of an unknown version or form 1");
  EXPECT_EQ(got.table, "MCOM-Cache-file-allocation-table-format-1\r\n");
}

// With alt-data only the bytes before its offset are the answer's body.
TEST(BrowserCaches, AltDataIsNotPartOfTheBody) {
  scoped_temp_dir tmp;
  std::filesystem::create_directories(tmp.path() + "/cache2/entries");
  bfix::cache2_file f;
  f.key = ":http://host/app.html";
  f.body = "<p>page</p>COMPILED";
  f.elements +=
      "alt-data\0"s
      "1;11,javascript/binary\0"s;
  write_host_file(tmp.path() + "/cache2/entries/B1", f.bytes());
  imported got = import_into(tmp.path() + "/cache2", read_firefox_cache, tmp.path() + "/dest");
  EXPECT_EQ(got.summary.pages, 1u);
  EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "<p>page</p>");
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Both formats read every entry before they write any: the progress line
// goes on counting the bodies written.
TEST(BrowserCaches, ProgressWhileReadingAndWriting) {
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/" + f.folder;
    std::vector<answer> answers;
    for (int i = 0; i < 5; ++i)
      answers.push_back({"http://host/" + std::to_string(i) + ".html", html, "p"});
    f.store(cache, answers);
    cache_folder folder;
    ASSERT_TRUE(open_cache_folder(cache, folder));
    dest_writer w;
    w.cache = &folder;
    ASSERT_TRUE(succeeded(open_dest(tmp.path() + "/dest", w)));
    std::string shown;
    out_file err(string_sink(shown));
    progress p;
    p.err = &err;
    p.step = 2;
    import_summary s;
    response_sink sink;
    sink.cache = &folder;
    sink.take = [&](const cached_response& r) {
      return write_response(w, r, s, nullptr) != write_outcome::failed;
    };
    sink.counted = [&] { show_progress(p, s); };
    sink.taken = [&] { show_writing_progress(p, s); };
    ASSERT_TRUE(succeeded(f.read(cache, s, sink)));
    end_progress(p);
    (void)err.close();
    EXPECT_EQ(shown,
              "\r2 entries read\r4 entries read\r5 entries read, 2 written"
              "\r5 entries read, 4 written\n");
  }
}

/// A Simple Cache entry file read as its importer reads it.
std::optional<entry_answer> read_simple(const std::string& path, import_summary& s,
                                        const response_sink& sink) {
  std::optional<random_file> file = open_entry(path, s, sink);
  if (!file) return std::nullopt;
  simple_entry e = read_simple_entry(host_entry_file(*file));
  if (e.status != simple_status::ok) return std::nullopt;
  return chromium_answer(path, e.key, e.url, e.response,
                         body_source{path, e.body_offset, e.body_size}, e.body_size, s, sink);
}

url_hash one_hash(std::string_view) { return {7, 7}; }

/// The table and bodies of DEST with DEST's own path taken out.
std::string dest_bytes(const imported& got) {
  std::string out = got.table;
  for (std::size_t at; (at = out.find(got.dest)) != std::string::npos;)
    out.replace(at, got.dest.size(), "DEST");
  for (int i = 1; std::filesystem::exists(got.dest + "/" + body_name(i)); ++i)
    out += "\n" + read_host_file(got.dest + "/" + body_name(i));
  return out;
}

// With a hash that every URL shares, the copies of a URL are still told
// from other URLs by the URLs read back whole: DEST is the same table and
// bodies as with the real hash, and as the importer writes.
TEST(BrowserCaches, UrlsSharingTheirHashLoseNothing) {
  scoped_temp_dir tmp;
  const std::string cache = tmp.path() + "/Cache_Data";
  std::vector<answer> answers;
  for (int i = 0; i < 12; ++i) {
    const std::string url = "http://host/p" + std::to_string(i % 5) + ".html";
    answers.push_back({url, html, "body " + std::to_string(i), 1700000000 + (i * 7919) % 13});
  }
  store_simple(cache, answers);
  auto through = [&](url_hasher hasher, const std::string& dest) {
    return import_into(
        cache,
        [&](const std::string& dir, import_summary& s, const response_sink& sink) {
          return read_entry_folder(dir, is_simple_entry_name, read_simple, s, sink, hasher);
        },
        dest);
  };
  imported real = through(hash_url, tmp.path() + "/d1");
  imported shared = through(one_hash, tmp.path() + "/d2");
  imported importer = import_into(cache, read_chromium_cache, tmp.path() + "/d3");
  EXPECT_EQ(real.summary.pages, 5u);
  EXPECT_EQ(count_of(real.summary, left_out::older_copy), "older copy of a URL 7");
  EXPECT_EQ(dest_bytes(shared), dest_bytes(real));
  EXPECT_EQ(count_of(shared.summary, left_out::older_copy), "older copy of a URL 7");
  EXPECT_EQ(dest_bytes(importer), dest_bytes(real));
}

// An entry file that changed between its first reading and the one that
// hands its answer on is counted as being written and said, not written
// from what it holds now.
TEST(BrowserCaches, AnEntryThatChangesWhileImportedIsLeftOut) {
  scoped_temp_dir tmp;
  const std::string cache = tmp.path() + "/Cache_Data";
  store_simple(cache, {{"http://host/a.html", html, "a"}, {"http://host/b.html", html, "b"}});
  bool handing_on = false;
  int counted = 0;
  auto changing = [&](const std::string& path, import_summary& s,
                      const response_sink& sink) -> std::optional<entry_answer> {
    std::optional<entry_answer> a = read_simple(path, s, sink);
    if (a && handing_on && a->response.url == "http://host/a.html") a->time += 60;
    return a;
  };
  imported got = import_into(
      cache,
      [&](const std::string& dir, import_summary& s, const response_sink& sink) {
        response_sink counting = sink;
        counting.counted = [&] { handing_on = ++counted == 2; };
        return read_entry_folder(dir, is_simple_entry_name, changing, s, counting);
      },
      tmp.path() + "/dest");
  EXPECT_EQ(got.table, "MCOM-Cache-file-allocation-table-format-1\r\n1 1 1700000000 " + got.dest +
                           "/1/000000 http://host/b.html text/html\r\n");
  EXPECT_EQ(count_of(got.summary, left_out::being_written), "entry still being written 1");
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_NE(got.warnings[0].find("changed while it was imported"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
