// The WARC writer: each answer as one whole record in its own gzip member,
// checked to the byte; what is left out before any byte of it is written;
// and today's browser caches read under archive rules (every type, and
// redirects) into records that carry the stored head and body.
#include "import/warc_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "blockfile_entries.h"
#include "browser_entries.h"
#include "gzip_body.h"
#include "import/blockfile_cache.h"
#include "import/chromium_cache.h"
#include "import/firefox_cache.h"
#include "import/mozilla_v1_cache.h"
#include "import/netscape1_table.h"
#include "import/sha256.h"
#include "import/sql_cache.h"
#include "import/warc_record.h"
#include "import/wininet_cache.h"
#include "legacy_entries.h"
#include "sql_db.h"
#include "status_check.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using testing::read_host_file;
using testing::scoped_temp_dir;
using testing::write_host_file;

/// Record IDs from a counter, so that records come out the same each run.
random_fn counting_random() {
  auto n = std::make_shared<unsigned char>(0);
  return [n](char* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(*n);
    ++*n;
    return true;
  };
}

/// One gzip member of `bytes` at offset/length, inflated; "" when it is
/// not exactly one whole member.
std::string inflate_member(const std::string& bytes, std::uint64_t offset, std::uint64_t length) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string in = bytes.substr(offset, length);
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "";
}

/// A WARC written into memory, of the answers of the cache in `cache_dir`.
struct memory_warc {
  cache_folder cache;
  std::string bytes;
  out_file out{string_sink(bytes)};
  warc_writer w{out, cache, counting_random()};
  import_summary s;
  std::vector<std::string> warnings;
  explicit memory_warc(const std::string& cache_dir = "/") {
    EXPECT_TRUE(open_cache_folder(cache_dir, cache));
    warc_settings set{"t.warc.gz", "Test cache", "cache", "t", 1700000000};
    EXPECT_TRUE(w.start(set));
  }
  /// A sink for a reader of the cache, under archive rules.
  response_sink sink() {
    response_sink k;
    k.cache = &cache;
    k.rules = answer_rules::archive;
    k.warn = [this](const std::string& w) { warnings.push_back(w); };
    k.take = [this](const cached_response& r) { return take(r) != write_outcome::failed; };
    return k;
  }
  write_outcome take(const cached_response& r) {
    return w.take(r, s, [this](const std::string& m) { warnings.push_back(m); });
  }
  /// The n-th record after the warcinfo one, inflated.
  std::string record(std::size_t n) {
    out.flush();
    const warc_index_entry& e = w.index.at(n);
    return inflate_member(bytes, e.offset, e.length);
  }
};

std::string id(int n) { return warc_record_id(std::string(16, static_cast<char>(n))); }

TEST(WarcWriter, WarcinfoFirst) {
  memory_warc m;
  m.out.flush();
  const std::string block =
      "software: tarnwick-import " TARNWICK_VERSION
      "\r\n"
      "format: WARC File Format 1.1\r\n"
      "conformsTo: "
      "http://iipc.github.io/warc-specifications/specifications/warc-format/warc-1.1/\r\n"
      "cache-format: Test cache\r\n"
      "cache-folder: cache\r\n"
      "isPartOf: t\r\n";
  EXPECT_EQ(inflate_member(m.bytes, 0, m.bytes.size()),
            "WARC/1.1\r\n"
            "WARC-Type: warcinfo\r\n"
            "WARC-Record-ID: " +
                id(0) +
                "\r\n"
                "WARC-Date: 2023-11-14T22:13:20Z\r\n"
                "WARC-Filename: t.warc.gz\r\n"
                "WARC-Block-Digest: " +
                sha256_label(block) +
                "\r\n"
                "Content-Type: application/warc-fields\r\n"
                "Content-Length: " +
                std::to_string(block.size()) + "\r\n\r\n" + block + "\r\n\r\n");
  EXPECT_EQ(m.w.records(), 1u);
}

TEST(WarcWriter, ResponseRecordCarriesTheStoredHeadAndBodyAsStored) {
  scoped_temp_dir tmp;
  const std::string body = bfix::gzip_of("<html><title>Caf\xe9 &amp; co</title></html>");
  // A stretch of a larger file, as Simple Cache keeps a body.
  write_host_file(tmp.path() + "/e", "HEAD" + body + "TAIL");
  cached_response r;
  r.url = "http://host/caf\xc3\xa9 menu.html";
  r.content_type = "text/html; charset=iso-8859-1";
  r.content_encoding = "gzip";
  r.body = {tmp.path() + "/e", 4, body.size()};
  r.head =
      "HTTP/1.1 200 OK\0Content-Type: text/html; charset=iso-8859-1\0Content-Encoding: gzip\0\0"s;
  r.status = 200;
  r.time = 1709164805;
  memory_warc m(tmp.path());
  ASSERT_EQ(m.take(r), write_outcome::written);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
      "Content-Encoding: gzip\r\n\r\n";
  EXPECT_EQ(m.record(0),
            "WARC/1.1\r\n"
            "WARC-Type: response\r\n"
            "WARC-Record-ID: " +
                id(1) +
                "\r\n"
                "WARC-Date: 2024-02-29T00:00:05Z\r\n"
                "WARC-Target-URI: http://host/caf%C3%A9%20menu.html\r\n"
                "WARC-Warcinfo-ID: " +
                id(0) +
                "\r\n"
                "WARC-Block-Digest: " +
                sha256_label(head + body) +
                "\r\n"
                "WARC-Payload-Digest: " +
                sha256_label(body) +
                "\r\n"
                "Content-Type: application/http; msgtype=response\r\n"
                "Content-Length: " +
                std::to_string(head.size() + body.size()) + "\r\n\r\n" + head + body + "\r\n\r\n");
  const warc_index_entry& e = m.w.index.at(0);
  EXPECT_EQ(e.url, "http://host/caf%C3%A9%20menu.html");
  EXPECT_EQ(e.mime, "text/html");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.digest, sha256_label(body));
  ASSERT_EQ(m.w.pages.size(), 1u);
  EXPECT_EQ(m.w.pages[0].title, "Caf\xc3\xa9 & co");
  EXPECT_EQ(m.s.pages, 1u);
  // The records follow each other without a gap.
  EXPECT_EQ(e.offset + e.length, m.w.size());
}

TEST(WarcWriter, ResourceRecordsZeroBytesRedirectsAndFileDates) {
  scoped_temp_dir tmp;
  write_host_file(tmp.path() + "/empty", "");
  write_host_file(tmp.path() + "/logo", "GIF89a");
  struct utimbuf t {
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime((tmp.path() + "/logo").c_str(), &t), 0);

  memory_warc m(tmp.path());
  cached_response logo;
  logo.url = "http://host/logo.gif";
  logo.content_type = "image/gif";
  logo.body = {tmp.path() + "/logo", 0, std::nullopt};  // no head, no time: the file's date
  ASSERT_EQ(m.take(logo), write_outcome::written);
  EXPECT_EQ(m.record(0), "WARC/1.1\r\nWARC-Type: resource\r\nWARC-Record-ID: " + id(1) +
                             "\r\nWARC-Date: 2001-09-09T01:46:40Z\r\n"
                             "WARC-Target-URI: http://host/logo.gif\r\nWARC-Warcinfo-ID: " +
                             id(0) + "\r\nWARC-Block-Digest: " + sha256_label("GIF89a") +
                             "\r\nWARC-Payload-Digest: " + sha256_label("GIF89a") +
                             "\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n\r\n"
                             "GIF89a\r\n\r\n");

  cached_response moved;
  moved.url = "http://host/moved.html";
  moved.head = "HTTP/1.1 301 Moved Permanently\r\nLocation: /a.html\r\nContent-Length: 0\r\n";
  moved.status = 301;
  moved.time = 1700000000;
  moved.body = {tmp.path() + "/empty", 0, std::nullopt};
  ASSERT_EQ(m.take(moved), write_outcome::written);
  const std::string head =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: /a.html\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(m.record(1), "WARC/1.1\r\nWARC-Type: response\r\nWARC-Record-ID: " + id(2) +
                             "\r\nWARC-Date: 2023-11-14T22:13:20Z\r\n"
                             "WARC-Target-URI: http://host/moved.html\r\nWARC-Warcinfo-ID: " +
                             id(0) + "\r\nWARC-Block-Digest: " + sha256_label(head) +
                             "\r\nWARC-Payload-Digest: " + sha256_label("") +
                             "\r\nContent-Type: application/http; msgtype=response\r\n"
                             "Content-Length: " +
                             std::to_string(head.size()) + "\r\n\r\n" + head + "\r\n\r\n");
  EXPECT_EQ(m.w.index.at(1).status, 301);
  EXPECT_EQ(m.s.images, 1u);
  EXPECT_EQ(m.s.others, 1u);
  EXPECT_TRUE(m.w.pages.empty());
}

// An answer that cannot be read whole leaves no byte in the file.
TEST(WarcWriter, WhatCannotBeReadWholeIsLeftOutBeforeAnyByte) {
  scoped_temp_dir tmp, elsewhere;
  write_host_file(tmp.path() + "/short", "12345");
  write_host_file(elsewhere.path() + "/secret", "not the cache's");
  std::filesystem::create_directory(tmp.path() + "/sub");
  std::filesystem::create_symlink(elsewhere.path() + "/secret", tmp.path() + "/link");
  std::filesystem::create_directory_symlink(elsewhere.path(), tmp.path() + "/away");
  ASSERT_EQ(::mkfifo((tmp.path() + "/pipe").c_str(), 0600), 0);
  struct row {
    const char* name;
    body_source body;
    bool incomplete;
    left_out why;
  };
  const row rows[] = {
      {"missing file", {tmp.path() + "/none", 0, std::nullopt}, false, left_out::missing_file},
      {"stretch past the end", {tmp.path() + "/short", 2, 10}, false, left_out::incomplete},
      {"offset past the end",
       {tmp.path() + "/short", 9, std::nullopt},
       false,
       left_out::incomplete},
      {"marked cut off", {tmp.path() + "/short", 0, std::nullopt}, true, left_out::incomplete},
      {"a folder", {tmp.path() + "/sub", 0, std::nullopt}, false, left_out::not_a_file},
      {"a link to a file elsewhere",
       {tmp.path() + "/link", 0, std::nullopt},
       false,
       left_out::not_a_file},
      {"under a link to a folder elsewhere",
       {tmp.path() + "/away/secret", 0, std::nullopt},
       false,
       left_out::not_a_file},
      {"a FIFO", {tmp.path() + "/pipe", 0, std::nullopt}, false, left_out::not_a_file},
      {"outside the cache folder",
       {elsewhere.path() + "/secret", 0, std::nullopt},
       false,
       left_out::outside_cache},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    memory_warc m(tmp.path());
    m.out.flush();
    const std::size_t before = m.bytes.size();
    cached_response c;
    c.url = "http://host/x";
    c.head = "HTTP/1.1 200 OK\r\n";
    c.time = 1700000000;
    c.body = r.body;
    c.incomplete = r.incomplete;
    EXPECT_EQ(m.take(c), write_outcome::left_out);
    m.out.flush();
    EXPECT_EQ(m.bytes.size(), before);
    EXPECT_EQ(m.s.left[static_cast<std::size_t>(r.why)], 1u);
    EXPECT_TRUE(m.w.index.empty());
  }
}

// A resource record has no head to say how its body is encoded: a body the
// cache kept encoded (Netscape's record names the encoding) goes in decoded,
// or is left out when it cannot be; a response record keeps it as stored.
TEST(WarcWriter, ResourceBodiesDecodedResponseBodiesAsStored) {
  scoped_temp_dir tmp;
  const std::string page = "<html><title>Zipped</title></html>";
  write_host_file(tmp.path() + "/gz", bfix::gzip_of(page));
  write_host_file(tmp.path() + "/cut", bfix::gzip_of(page).substr(0, 20));
  // A few kilobytes that decode to 4 MiB, past the cap of a body that size.
  write_host_file(tmp.path() + "/bomb", bfix::gzip_of(std::string(4 << 20, '\0')));
  struct row {
    const char* name;
    const char* file;
    const char* encoding;
    bool head;
    std::optional<left_out> why;
    std::string block_end;  // what the block ends with
  };
  const row rows[] = {
      {"resource, gzip", "gz", "x-gzip", false, {}, page},
      {"resource, unknown encoding", "gz", "compress", false, left_out::cannot_decode, ""},
      {"resource, broken gzip", "cut", "gzip", false, left_out::cannot_decode, ""},
      {"resource, gzip bomb", "bomb", "gzip", false, left_out::too_large, ""},
      {"response, gzip", "gz", "gzip", true, {}, bfix::gzip_of(page)},
      {"response, unknown encoding", "gz", "compress", true, {}, bfix::gzip_of(page)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    memory_warc m(tmp.path());
    cached_response c;
    c.url = "http://host/z.html";
    c.content_type = "text/html";
    c.content_encoding = r.encoding;
    if (r.head)
      c.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " +
               std::string(r.encoding) + "\r\n";
    c.time = 1700000000;
    c.body = {tmp.path() + "/" + r.file, 0, std::nullopt};
    write_outcome got = m.take(c);
    if (r.why) {
      EXPECT_EQ(got, write_outcome::left_out);
      EXPECT_EQ(m.s.left[static_cast<std::size_t>(*r.why)], 1u);
      EXPECT_TRUE(m.w.index.empty());
      continue;
    }
    ASSERT_EQ(got, write_outcome::written);
    const std::string rec = m.record(0);
    ASSERT_GE(rec.size(), r.block_end.size() + 4);
    EXPECT_EQ(rec.substr(rec.size() - 4 - r.block_end.size(), r.block_end.size()), r.block_end);
    EXPECT_EQ(m.w.index[0].digest, sha256_label(r.block_end));
    ASSERT_EQ(m.w.pages.size(), 1u);
    EXPECT_EQ(m.w.pages[0].title, r.encoding == std::string("compress") ? "" : "Zipped");
  }
}

/// A sink that takes `room` bytes, then fails (a full disk).
struct full_disk final : byte_sink {
  explicit full_disk(std::size_t r) : room(r) {}
  bool write(const char*, std::size_t n) override {
    if (n > room) return false;
    room -= n;
    return true;
  }
  bool close() override { return true; }
  std::size_t room;
};

TEST(WarcWriter, AFullDiskStopsTheImport) {
  scoped_temp_dir tmp;
  write_host_file(tmp.path() + "/big", std::string(300000, 'x'));
  out_file out(std::make_unique<full_disk>(100000));
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  warc_writer w(out, cache, counting_random());
  ASSERT_TRUE(w.start({"t.warc.gz", "c", "c", "t", 1700000000}));
  cached_response r;
  r.url = "http://host/big";
  r.content_type = "application/octet-stream";
  r.body = {tmp.path() + "/big", 0, std::nullopt};
  r.time = 1700000000;
  import_summary s;
  // Random bytes do not compress: the member runs past the room left.
  std::string noise(300000, '\0');
  unsigned v = 1;
  for (char& c : noise) c = static_cast<char>((v = v * 1103515245 + 12345) >> 16);
  write_host_file(tmp.path() + "/big", noise);
  EXPECT_EQ(w.take(r, s, nullptr), write_outcome::failed);
  EXPECT_NE(w.failure().find("disk full"), std::string::npos) << w.failure();
}

// Records made on worker threads are the same bytes, in the same order, as
// records made one by one; a body past the limit is streamed in its place.
TEST(WarcWriter, WorkersWriteTheSameFile) {
  scoped_temp_dir tmp;
  std::vector<cached_response> answers;
  for (int i = 0; i < 40; ++i) {
    cached_response r;
    r.url = "http://host/" + std::to_string(i) + ".html";
    r.content_type = i % 3 == 0 ? "image/png" : "text/html";
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: " + r.content_type + "\r\n";
    r.time = 1700000000 + i;
    std::string body = "<title>Page " + std::to_string(i) + "</title>";
    if (i == 7) body += std::string(warc_parallel_body_limit + 5, 'b');
    const std::string path = tmp.path() + "/b" + std::to_string(i);
    if (i != 11) write_host_file(path, body);  // one missing file
    r.body = {path, 0, std::nullopt};
    answers.push_back(r);
  }
  cache_folder cache;
  ASSERT_TRUE(open_cache_folder(tmp.path(), cache));
  auto write_all = [&](unsigned workers, import_summary& s, std::vector<warc_page>& pages) {
    std::string bytes;
    {
      out_file out(string_sink(bytes));
      warc_writer w(out, cache, counting_random(), workers);
      EXPECT_TRUE(w.start({"t.warc.gz", "c", "c", "t", 1700000000}));
      for (const cached_response& r : answers)
        EXPECT_NE(w.take(r, s, nullptr), write_outcome::failed);
      EXPECT_TRUE(w.finish());
      EXPECT_TRUE(out.close());
      pages = w.pages;
    }
    return bytes;
  };
  import_summary one, four;
  std::vector<warc_page> pages_one, pages_four;
  const std::string alone = write_all(0, one, pages_one);
  const std::string threaded = write_all(4, four, pages_four);
  EXPECT_EQ(alone.size(), threaded.size());
  EXPECT_TRUE(alone == threaded);
  EXPECT_EQ(one.pages, four.pages);
  EXPECT_EQ(one.images, four.images);
  EXPECT_EQ(four.left[static_cast<std::size_t>(left_out::missing_file)], 1u);
  ASSERT_EQ(pages_four.size(), pages_one.size());
  for (std::size_t i = 0; i < pages_one.size(); ++i)
    EXPECT_EQ(pages_one[i].title, pages_four[i].title);
}

// Today's caches under archive rules.
struct answer {
  std::string url;
  std::vector<std::string> head;
  std::string body;
  std::int64_t time = 1700000000;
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

/// Chromium's response time (microseconds since 1601) of seconds since 1970.
std::int64_t chromium_time(std::int64_t t) { return (t + 11644473600) * 1000000; }

void store_blockfile(const std::string& dir, const std::vector<answer>& answers) {
  std::filesystem::create_directories(dir);
  bfix::blockfile_cache c;
  std::uint32_t n = 0;
  for (const answer& a : answers) {
    bfix::bf_entry e;
    e.key = "1/0/_dk_http://p" + std::to_string(n) + " http://p" + std::to_string(n) + " " + a.url;
    e.body = a.body;
    e.response.headers = joined(a.head, "\0"s) + '\0';
    e.response.response_time = chromium_time(a.time);
    e.hash = ++n;
    c.add(e);
  }
  for (const auto& [name, bytes] : c.files) write_host_file(dir + "/" + name, bytes);
}

void store_sql(const std::string& dir, const std::vector<answer>& answers) {
  std::filesystem::create_directories(dir);
  testing::sql_db db(dir + "/sqldb0");
  std::int64_t n = 0;
  for (const answer& a : answers) {
    bfix::response_pickle p;
    p.headers = joined(a.head, "\0"s) + '\0';
    p.response_time = chromium_time(a.time);
    ++n;
    db.insert_resource(
        n, "1/0/_dk_http://p" + std::to_string(n) + " http://p" + std::to_string(n) + " " + a.url,
        p.bytes(), static_cast<std::int64_t>(a.body.size()), 0);
    // The body in two blobs, so that a record's block crosses them.
    const std::size_t half = a.body.size() / 2;
    if (half > 0) db.insert_blob(n, 0, a.body.substr(0, half));
    if (a.body.size() > half)
      db.insert_blob(n, static_cast<std::int64_t>(half), a.body.substr(half));
  }
}

using reader_fn = status (*)(const std::string&, import_summary&, const response_sink&);

TEST(WarcWriter, BrowserCachesUnderArchiveRules) {
  struct format_case {
    const char* name;
    void (*store)(const std::string&, const std::vector<answer>&);
    reader_fn read;
    std::string line_end;
    std::int64_t fetched_after;  // the cache's time of the answer, after the fixture's
  };
  const format_case formats[] = {
      {"cache2", store_cache2, read_firefox_cache, "\r\n", 100},
      {"Simple Cache", store_simple, read_chromium_cache, "\0"s, 0},
      {"block-file cache", store_blockfile, read_blockfile_cache, "\0"s, 0},
      {"SQL cache", store_sql, read_sql_cache, "\0"s, 0}};
  const std::string gz = bfix::gzip_of("<p>zipped</p>");
  const std::vector<answer> answers = {
      {"http://host/a.html", {"HTTP/1.1 200 OK", "Content-Type: text/html"}, "<p>a</p>"},
      {"http://host/style.css", {"HTTP/1.1 200 OK", "Content-Type: text/css"}, "p{}"},
      {"http://host/font.woff2", {"HTTP/1.1 200 OK", "Content-Type: font/woff2"}, "wOF2"},
      {"http://host/moved.html", {"HTTP/1.1 301 Moved", "Location: /a.html"}, ""},
      {"http://host/gone.html", {"HTTP/1.1 404 Not Found", "Content-Type: text/html"}, "no"},
      {"http://host/short.html",
       {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 99"},
       "cut"},
      {"http://host/gz.html",
       {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Encoding: gzip"},
       gz},
      {"http://host/a.html",
       {"HTTP/1.1 200 OK", "Content-Type: text/html"},
       "<p>newer</p>",
       1700000100},
  };
  // What each kept URL's block holds: the stored head, CR LF, then the body.
  std::map<std::string, std::string> want = {
      {"http://host/a.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>newer</p>"},
      {"http://host/style.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n\r\np{}"},
      {"http://host/font.woff2", "HTTP/1.1 200 OK\r\nContent-Type: font/woff2\r\n\r\nwOF2"},
      {"http://host/moved.html", "HTTP/1.1 301 Moved\r\nLocation: /a.html\r\n\r\n"},
      {"http://host/gz.html",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" + gz},
  };
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/c";
    f.store(cache, answers);
    memory_warc m(cache);
    response_sink sink = m.sink();
    ASSERT_TRUE(succeeded(f.read(cache, m.s, sink)));
    std::map<std::string, std::string> got;
    for (std::size_t i = 0; i < m.w.index.size(); ++i) {
      std::string rec = m.record(i);
      std::size_t end = rec.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(rec.find("WARC-Type: response\r\n"), std::string::npos);
      // Dated by the cache's own time of the answer.
      const std::map<std::int64_t, std::string> dates = {{1700000000, "2023-11-14T22:13:20Z"},
                                                         {1700000100, "2023-11-14T22:15:00Z"},
                                                         {1700000200, "2023-11-14T22:16:40Z"}};
      const bool newer = m.w.index[i].url == "http://host/a.html";
      const std::string date = dates.at((newer ? 1700000100 : 1700000000) + f.fetched_after);
      EXPECT_NE(rec.find("WARC-Date: " + date + "\r\n"), std::string::npos) << rec.substr(0, end);
      ASSERT_GE(rec.size(), end + 8);
      got[m.w.index[i].url] = rec.substr(end + 4, rec.size() - end - 8);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::not_ok_answer)], 1u);
    EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::incomplete)], 1u);
    EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::older_copy)], 1u);
    EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::not_page_or_image)], 0u);
    EXPECT_EQ(m.s.pages, 2u);
    EXPECT_EQ(m.s.others, 3u);  // the stylesheet, the font, the redirect
  }
}

// The caches of the 2000s under archive rules: WinINet's stored head (with
// whatever line ends it has) and Mozilla's response-head come out as an
// HTTP head with CR LF line ends, then the body as stored; the record is
// dated by the cache's own time of the response (WinINet's last-modified
// time, Mozilla's last fetch).
struct older_answer {
  std::string url;
  std::string head;  // as the cache stores it
  std::string body;
  std::string block;  // the record's block; "" when it is left out
};

/// Reads `cache` (a WinINet index beside its folders, or a Mozilla cache
/// folder) into a WARC in memory; the blocks by URL, and each record's date.
struct older_read {
  std::map<std::string, std::string> blocks;
  std::map<std::string, std::string> dates;
  import_summary s;
};

older_read read_older(const std::string& cache, bool wininet) {
  older_read got;
  memory_warc m(cache);
  response_sink sink = m.sink();
  EXPECT_TRUE(succeeded(wininet ? read_wininet_cache(cache + "/index.dat", m.s, sink)
                                : read_mozilla_cache(cache, m.s, sink)));
  for (const std::string& w : m.warnings) ADD_FAILURE() << "said: " << w;
  for (std::size_t i = 0; i < m.w.index.size(); ++i) {
    const std::string rec = m.record(i);
    const std::size_t end = rec.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos || rec.size() < end + 8) continue;
    EXPECT_NE(rec.find("WARC-Type: response\r\n"), std::string::npos);
    const std::string& url = m.w.index[i].url;
    got.blocks[url] = rec.substr(end + 4, rec.size() - end - 8);
    const std::size_t d = rec.find("WARC-Date: ");
    if (d != std::string::npos) got.dates[url] = rec.substr(d + 11, rec.find('\r', d) - d - 11);
  }
  got.s = m.s;
  return got;
}

TEST(WarcWriter, OlderCachesUnderArchiveRules) {
  const std::string gz = bfix::gzip_of("<p>zipped</p>");
  const std::string page_head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  const std::vector<older_answer> answers = {
      {"http://h/a.html", page_head, "<p>a</p>",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>a</p>"},
      {"http://h/s.css", "HTTP/1.1 200 OK\nContent-Type: text/css\n", "p{}",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n\r\np{}"},
      {"http://h/f.woff2", "HTTP/1.1 200 OK\r\nContent-Type: font/woff2\r\n", "wOF2",
       "HTTP/1.1 200 OK\r\nContent-Type: font/woff2\r\n\r\nwOF2"},
      {"http://h/gz.html", page_head + "Content-Encoding: gzip\r\n", gz,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" + gz},
      {"http://h/gone.html", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", "no", ""},
      {"http://h/moved", "HTTP/1.1 302 Found\r\nLocation: /a.html\r\n", "",
       "HTTP/1.1 302 Found\r\nLocation: /a.html\r\n\r\n"},
  };
  std::map<std::string, std::string> want;
  for (const older_answer& a : answers)
    if (!a.block.empty()) want[a.url] = a.block;

  struct version_case {
    const char* what;
    bool wininet;
    bool v47;
    std::int64_t date;  // the cache's time of every response, as the fixtures write it
  };
  const version_case versions[] = {
      {"WinINet 5.2", true, false, 1100000000},
      {"WinINet 4.7", true, true, 1100000000},
      {"Mozilla", false, false, 1200000005},
  };
  for (const version_case& v : versions) {
    SCOPED_TRACE(v.what);
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/Cache";
    if (v.wininet) {
      lfix::ie_index ix;
      ix.v47 = v.v47;
      if (v.v47) ix.signature = "Client UrlCache MMF Ver 4.7";
      std::vector<std::pair<std::size_t, std::string>> bodies;
      for (std::size_t i = 0; i < answers.size(); ++i) {
        lfix::ie_record r;
        r.url = answers[i].url;
        // WinINet keeps the head's closing empty line; a redirect has no file.
        r.head = answers[i].head + "\r\n";
        r.filename = answers[i].body.empty() ? "" : "f" + std::to_string(i) + "[1].bin";
        r.folder = static_cast<std::uint8_t>(i % 2);
        ix.records.push_back(r);
        if (!answers[i].body.empty()) bodies.emplace_back(i, answers[i].body);
      }
      ix.write(cache, bodies);
    } else {
      lfix::moz_cache c;
      for (std::size_t i = 0; i < answers.size(); ++i) {
        lfix::moz_entry e;
        e.key = "HTTP:" + answers[i].url;
        e.head = answers[i].head;
        e.body = answers[i].body;
        e.hash = 0x100 + static_cast<std::uint32_t>(i);
        e.data_file = i == 3 ? 0 : 1;  // the gzip body in a separate file
        c.entries.push_back(e);
      }
      c.write(cache);
    }
    older_read got = read_older(cache, v.wininet);
    EXPECT_EQ(got.blocks, want);
    for (const auto& [url, date] : got.dates) EXPECT_EQ(date, warc_date(v.date)) << url;
    EXPECT_EQ(got.dates.size(), want.size());
    EXPECT_EQ(got.s.left[static_cast<std::size_t>(left_out::not_ok_answer)], 1u);
    EXPECT_EQ(got.s.pages, 2u);
    EXPECT_EQ(got.s.others, 3u);  // the stylesheet, the font, the redirect
  }
}

// Netscape 1.x: each URL once, from the first line on a tie; its file found
// by the last component of the table's name in any letter case.
TEST(Netscape1Table, RecordsWithTheCachedBytes) {
  scoped_temp_dir tmp;
  const std::string c = tmp.path();
  write_host_file(c + "/fat",
                  "\r\n"
                  "MCOM-Cache-file-allocation-table-format-1\r\n"
                  "1 5 0 netscape\\cache\\m0a.htm http://h/a.html text/html 5 0\r\n"
                  "\r\n"
                  "2 3 0 C:\\NS\\CACHE\\M0B.GIF http://h/b.gif image/gif\n"
                  "3 3 0 cache/M0C.HTM http://h/a.html text/html\r\n"
                  "4 3 0 netscape\\cache\\GONE.HTM http://h/gone.html text/html\r\n"
                  "5 3 0 only-five-words http://h/x\r\n"
                  "6 3 0 netscape\\cache\\ http://h/dir text/html\r\n"
                  "7 4 0 M0D.ZIP http://h/r.zip application/zip\r\n");
  write_host_file(c + "/M0A.HTM", "first");
  write_host_file(c + "/m0b.gif", "GIF");
  write_host_file(c + "/M0C.HTM", "later");
  write_host_file(c + "/M0D.ZIP", "PK\x03\x04");
  memory_warc m(c);
  response_sink sink = m.sink();
  ASSERT_TRUE(succeeded(read_netscape1_table(c, m.s, sink)));
  std::vector<std::string> got;
  for (std::size_t i = 0; i < m.w.index.size(); ++i) {
    std::string rec = m.record(i);
    EXPECT_NE(rec.find("WARC-Type: resource\r\n"), std::string::npos);
    std::size_t end = rec.find("\r\n\r\n");
    got.push_back(m.w.index[i].url + " " + m.w.index[i].mime + " " +
                  rec.substr(end + 4, rec.size() - end - 8));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"http://h/a.html text/html first",
                                           "http://h/b.gif image/gif GIF",
                                           "http://h/r.zip application/zip PK\x03\x04"}));
  EXPECT_EQ(m.s.entries, 7u);
  EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::older_copy)], 1u);
  EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::missing_file)], 2u);
  EXPECT_EQ(m.s.left[static_cast<std::size_t>(left_out::damaged_entry)], 1u);
}

TEST(Netscape1Table, HeaderAndComponents) {
  scoped_temp_dir tmp;
  struct row {
    const char* name;
    std::string table;
    bool holds;
  };
  const row rows[] = {
      {"header", "MCOM-Cache-file-allocation-table-format-1\r\n", true},
      {"blank lines first", "\r\n  \n\tMCOM-Cache-file-allocation-table-format-1\n", false},
      {"after blank lines", "\r\n\nMCOM-Cache-file-allocation-table-format-1\n", true},
      {"trailing space", "MCOM-Cache-file-allocation-table-format-1 \r\n", false},
      {"other case", "mcom-cache-file-allocation-table-format-1\r\n", false},
      {"empty", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    write_host_file(tmp.path() + "/fat", r.table);
    EXPECT_EQ(holds_netscape1_table(tmp.path()), r.holds);
  }
  EXPECT_EQ(netscape1_file_component("netscape\\cache\\M0A.HTM"), "M0A.HTM");
  EXPECT_EQ(netscape1_file_component("a/b\\c"), "c");
  EXPECT_EQ(netscape1_file_component("plain"), "plain");
  EXPECT_EQ(netscape1_file_component("dir\\"), "");
  EXPECT_EQ(netscape1_file_component("..\\.."), "");
}

}  // namespace
}  // namespace tarnwick
