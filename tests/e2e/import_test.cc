// The whole road of an old Netscape cache: tarnwick-import turns its index
// (written through the Berkeley DB 1.85 library, in either byte order, with
// version 3 or version 5 records) into DEST, and tarnwick collects DEST:
// the pages are the original bodies with their links rewritten, and the
// indexes list them.

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "blockfile_entries.h"
#include "e2e/child.h"
#include "e2e/world.h"
#include "gzip_body.h"
#include "netscape_fixture.h"
#include "sql_db.h"

namespace e2e {
namespace {

const std::string site = "http://www.tarn.org";

std::string import_binary() { return TARNWICK_IMPORT_BINARY; }

// Replaces from left to right and goes on searching behind the inserted text, so a `to` that
// contains `from` is not replaced again. `from` must not be empty: an empty string is found at
// every position, and the loop would not end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// getline cuts at LF alone, so the CR of a CR LF line stays at the end of its string; that is why
// the index lines expected below end in \r. Sorting takes the order of the lines out of the
// comparison, and a final LF adds no empty line.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

// One form of the index: lorder is the byte order in Berkeley DB's notation, 1234 for
// little-endian and 4321 for big-endian; version and time_width go into each record that
// cache_entries builds.
struct layout {
  int lorder;
  int version;
  unsigned time_width;
};

// googletest takes only letters, digits and underscores in such a name and wants the names
// distinct, so all three fields go in: {4321, 3, 8} gives BigV3Time8.
std::string layout_name(const ::testing::TestParamInfo<layout>& i) {
  return std::string(i.param.lorder == 1234 ? "Little" : "Big") + "V" +
         std::to_string(i.param.version) + "Time" + std::to_string(i.param.time_width);
}

class E2eImport : public ::testing::TestWithParam<layout> {};

const std::string index_body =
    "<html><head><title>Tarn</title></head><body>\r\n"
    "<a href=\"http://www.tarn.org/about.html\">about</a>\r\n"
    "<img src=\"http://www.tarn.org/pics/logo.gif\">\r\n"
    "<a href=\"http://www.tarn.org/secure.html\">secure</a>\r\n"
    "</body></html>\r\n";
const std::string about_body =
    "<html><body>About us. <a href=\"http://www.tarn.org/index.html\">home</a></body></html>\r\n";
const std::string secure_body =
    "<html><body>Secure. <a href=\"http://www.tarn.org/about.html\">about</a></body></html>\r\n";

// Eleven entries: the first four are to come through as three pages and one image, and the other
// seven each fail for a reason of their own. The counts that ImportThenCollect expects follow from
// this list, so an entry added here changes them.
std::vector<nsfix::entry> cache_entries(const layout& l) {
  auto rec = [&](const std::string& file, const std::string& type) {
    nsfix::record_fields r;
    r.version = l.version;
    r.time_width = l.time_width;
    r.filename = file;
    r.content_type = type;
    return r;
  };
  std::vector<nsfix::entry> e;
  e.push_back({site + "/index.html", rec("0A/cache1.html", "text/html"), index_body});
  // The cached file holds the gzip bytes and the record names the encoding. The test compares the
  // imported body with the plain about_body, so it passes only if the import has decompressed it.
  nsfix::entry about{site + "/about.html", rec("0B/cache2.html", "text/html"),
                     bfix::gzip_of(about_body)};
  about.rec.content_encoding = "x-gzip";
  e.push_back(about);
  e.push_back({site + "/pics/logo.gif", rec("0C/cache3.gif", "image/gif"), fixture("dot.gif")});
  // A value too big for a page: a long certificate or block of security
  // information puts the record on overflow pages.
  nsfix::entry secure{site + "/secure.html", rec("0D/cache4.html", "text/html"), secure_body};
  secure.rec.cipher = "RC4-Export";
  secure.rec.certificate = std::string(3000, '\x30');
  secure.rec.sec_info = std::string(3000, '\x11');
  e.push_back(secure);
  nsfix::entry post{site + "/cgi-bin/form", rec("0E/cache5.html", "text/html"), "answer"};
  post.post = true;
  e.push_back(post);
  nsfix::entry part{site + "/big.html", rec("0F/cache6.html", "text/html"), "<html>the first"};
  part.rec.incomplete = true;
  e.push_back(part);
  nsfix::entry gone{site + "/gone.html", rec("10/cache7.html", "text/html"), ""};
  gone.no_file = true;
  e.push_back(gone);
  nsfix::entry cut{site + "/cut.html", rec("11/cache8.html", "text/html"), "cut"};
  cut.raw_value = nsfix::record_bytes(cut.rec).substr(0, 40);
  cut.raw_value[0] = 40;  // its size field matches; its fields run out
  e.push_back(cut);
  e.push_back({site + "/tool.zip", rec("12/cache9.zip", "application/zip"), "PK"});
  // A key too big for a page, and a URL too long for a table line.
  e.push_back(
      {site + "/" + std::string(2000, 'l') + ".html", rec("13/cache10.html", "text/html"), "long"});
  // Seen from the cache directory ns, the name leads one level up, to escape.html in the sandbox
  // root. The body "x" is looked for there at the end of the test.
  e.push_back({site + "/escape.html", rec("../escape.html", "text/html"), "x"});
  return e;
}

TEST_P(E2eImport, ImportThenCollect) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  sandbox box({{"out/", ""}, {"img/", ""}, {"net/", ""}});
  const std::string cache = (box.root() / "ns").string();
  const std::string dest = (box.root() / "dest").string();
  ASSERT_EQ("", nsfix::write_cache(cache, cache_entries(GetParam()), GetParam().lorder, 512));

  invocation imp;
  imp.binary = import_binary();
  imp.args = {cache, dest};
  result got = box.run(imp);
  EXPECT_EQ(0, got.status) << got.err;
  EXPECT_EQ(lines({"reading the Netscape cache in " + cache,
                   "entries read: 11",
                   "pages written: 3",
                   "images written: 1",
                   "left out: 7",
                   "  not a page or an image: 1",
                   "  URL too long for a table line: 1",
                   "  incomplete file: 1",
                   "  cached file missing: 1",
                   "  encoding not decoded: 0",
                   "  file name outside the cache directory: 1",
                   "  answer to a form (POST): 1",
                   "  damaged entry: 1",
                   "  not a 200 answer: 0",
                   "  older copy of a URL: 0",
                   "  entry of an unknown version or form: 0",
                   "  cached file a link, FIFO or device: 0",
                   "  body past the decoded size cap: 0",
                   "  entry still being written: 0",
                   "  URL without a scheme: 0",
                   "  deleted entry: 0"}),
            got.out);
  for (const char* said :
       {"/big.html: only part", "/gone.html: its cached file", "/cut.html: the record is cut short",
        "too long for a table line", "\"../escape.html\" lies outside"})
    EXPECT_NE(std::string::npos, got.err.find(said)) << said << "\n" << got.err;

  // The table: its header, then one line per body, each body the decoded
  // original under its own name.
  const std::vector<std::string> table = sorted_lines(box.read("dest/fat"));
  ASSERT_EQ(5u, table.size());
  std::map<std::string, std::string> body_of_url;
  for (const std::string& line : table) {
    if (line.rfind("MCOM-", 0) == 0) continue;
    std::istringstream words(line);
    std::string n, a, b, file, url, type;
    words >> n >> a >> b >> file >> url >> type;
    // Body n (1 to 4) lies in the folder of its last digit.
    EXPECT_EQ(dest + "/" + n + "/000000", file);
    body_of_url[url] = read_host_file(file);
    // The size of the body as written, and the record's date of the document.
    EXPECT_EQ(std::to_string(body_of_url[url].size()) + " 850000000", a + " " + b);
  }
  EXPECT_EQ(index_body, body_of_url[site + "/index.html"]);
  EXPECT_EQ(about_body, body_of_url[site + "/about.html"]);
  EXPECT_EQ(secure_body, body_of_url[site + "/secure.html"]);
  EXPECT_EQ(fixture("dot.gif"), body_of_url[site + "/pics/logo.gif"]);

  // tarnwick, its cache line at DEST.
  box.put("tarnwick.cfg", "out\\\r\nimg\\\r\nnet\\\r\n" + dest + "/\r\n");
  result run = box.run();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("opening FAT")) << run.out;
  // The rewriter writes a local link without its quotes.
  auto local = [&](std::string body, const std::string& path, const std::string& name) {
    return replaced(std::move(body), "\"" + site + path + "\"", "file:/" + name);
  };
  EXPECT_EQ(
      local(local(local(index_body, "/about.html", "about.htm"), "/pics/logo.gif", "logo.gif"),
            "/secure.html", "secure.htm"),
      box.read("out/index.htm"));
  EXPECT_EQ(local(about_body, "/index.html", "index.htm"), box.read("out/about.htm"));
  EXPECT_EQ(local(secure_body, "/about.html", "about.htm"), box.read("out/secure.htm"));
  EXPECT_EQ(fixture("dot.gif"), box.read("out/logo.gif"));
  EXPECT_EQ((std::vector<std::string>{"about.htm http://www.tarn.org / about .html \r",
                                      "index.htm http://www.tarn.org / index .html \r",
                                      "secure.htm http://www.tarn.org / secure .html \r"}),
            sorted_lines(box.read("out/page.idx")));
  EXPECT_EQ(crlf({"logo.gif http://www.tarn.org /pics/ logo .gif"}), box.read("out/image.idx"));
  // DEST holds the table and the four bodies, nothing more; the file the
  // escaping name points at is as the cache left it.
  tree in_dest = read_host_tree(dest);
  EXPECT_EQ(5u, in_dest.size());
  EXPECT_EQ(1u, in_dest.count("fat"));
  EXPECT_EQ("x", box.read("escape.html"));
}

/// The records of a .warc.gz: each gzip member inflated, split into its
/// header (up to the empty line) and its block.
struct warc_record {
  std::string header;
  std::string block;
};

std::vector<warc_record> read_warc(const std::string& gz) {
  std::vector<warc_record> out;
  std::size_t at = 0;
  while (at < gz.size()) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) break;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + at));
    z.avail_in = static_cast<uInt>(gz.size() - at);
    std::string raw;
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      raw.append(buf, sizeof buf - z.avail_out);
    }
    at = gz.size() - z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    if (rc != Z_STREAM_END) break;
    std::size_t end = raw.find("\r\n\r\n");
    warc_record r{raw.substr(0, end + 2), ""};
    std::size_t len_at = raw.find("Content-Length: ");
    std::size_t length = std::stoul(raw.substr(len_at + 16));
    r.block = raw.substr(end + 4, length);
    EXPECT_EQ(raw.substr(end + 4 + length), "\r\n\r\n") << "one record per member";
    out.push_back(r);
  }
  return out;
}

std::string field(const std::string& header, const std::string& name) {
  std::size_t at = header.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return header.substr(at, header.find("\r\n", at) - at);
}

// The same cache as a WARC: a resource record per kept entry (the record
// keeps no head), whatever its type and however long its URL, the body as
// stored (one stored gzip-encoded decoded, since no head can say so), dated
// by the record's last-modified time. warcio.js lists each.
TEST_P(E2eImport, WarcOfTheCache) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  sandbox box({{"out/", ""}, {"tmp/", ""}});
  const std::string cache = (box.root() / "ns").string();
  const std::string warc = (box.root() / "out" / "ns.warc.gz").string();
  ASSERT_EQ("", nsfix::write_cache(cache, cache_entries(GetParam()), GetParam().lorder, 512));
  invocation imp;
  imp.binary = import_binary();
  imp.args = {"--warc", warc, cache};
  result got = box.run(imp);
  ASSERT_EQ(0, got.status) << got.err;
  EXPECT_NE(std::string::npos, got.out.find("records written: 7 to " + warc)) << got.out;
  EXPECT_EQ(1u, read_host_tree((box.root() / "out").string()).size()) << "no temporary file left";

  std::vector<warc_record> records = read_warc(read_host_file(warc));
  ASSERT_EQ(7u, records.size());
  EXPECT_EQ("warcinfo", field(records[0].header, "WARC-Type"));
  EXPECT_NE(std::string::npos, records[0].block.find("cache-format: Netscape cache\r\n"));
  std::map<std::string, std::string> body_of;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::string& h = records[i].header;
    EXPECT_EQ("resource", field(h, "WARC-Type"));
    EXPECT_EQ("1996-12-07T23:06:40Z", field(h, "WARC-Date"));
    body_of[field(h, "WARC-Target-URI") + " " + field(h, "Content-Type")] = records[i].block;
  }
  const std::string long_url = site + "/" + std::string(2000, 'l') + ".html";
  EXPECT_EQ((std::map<std::string, std::string>{
                {site + "/index.html text/html", index_body},
                {site + "/about.html text/html", about_body},
                {site + "/pics/logo.gif image/gif", fixture("dot.gif")},
                {site + "/secure.html text/html", secure_body},
                {site + "/tool.zip application/zip", "PK"},
                {long_url + " text/html", "long"},
            }),
            body_of);

  const std::filesystem::path warcio =
      std::filesystem::path(TARNWICK_NPM_DIR) / "node_modules" / ".bin" / "warcio";
  if (!std::filesystem::exists(warcio)) GTEST_SKIP() << "warcio.js is not installed in " << warcio;
  child_result idx = run_child({warcio.string(), "cdx-index", warc}, box.root());
  ASSERT_TRUE(ended_normally(idx));
  for (const std::string& url :
       {site + "/index.html", site + "/about.html", site + "/pics/logo.gif", site + "/secure.html",
        site + "/tool.zip", long_url})
    EXPECT_NE(std::string::npos, idx.out.find("\"url\":\"" + url + "\"")) << url << idx.out;
  EXPECT_EQ(6, std::count(idx.out.begin(), idx.out.end(), '\n')) << idx.out;
}

// Both byte orders with both versions at a time width of 4, then the width of 8 once for each
// version, in opposite byte orders; not every combination is run.
INSTANTIATE_TEST_SUITE_P(Layouts, E2eImport,
                         ::testing::Values(layout{1234, 3, 4}, layout{4321, 3, 4},
                                           layout{1234, 5, 4}, layout{4321, 5, 4},
                                           layout{1234, 5, 8}, layout{4321, 3, 8}),
                         layout_name);

TEST(E2eImportErrors, ClearMessagesAndStatus) {
  sandbox box({{"empty/", ""},
               {"text/fat", "MCOM-Cache-file-allocation-table-format-1\r\n"},
               {"junk/index.db", std::string(600, 'j')},
               {"two/ff/cache2/entries/", ""},
               {"two/ff/cache2/index", "x"},
               {"two/cr/Cache/Cache_Data/index-dir/", ""}});
  struct row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::string r = box.root().string();
  const row rows[] = {
      {"no arguments", {}, 2, "usage: tarnwick-import [--format FORMAT] CACHE_DIR DEST"},
      {"no index", {r + "/empty", r + "/d1"}, 1, "no browser cache found in " + r + "/empty"},
      {"text table", {r + "/text", r + "/d2"}, 1, "tarnwick reads as it is"},
      {"not a hash file", {r + "/junk", r + "/d3"}, 1, "index.db: not a Berkeley DB hash file"},
      {"DEST is the cache",
       {r + "/junk", r + "/junk"},
       1,
       "DEST must lie outside the cache folder"},
      {"no such cache", {r + "/nowhere", r + "/d4"}, 1, "cannot read the folder"},
      {"two caches", {r + "/two", r + "/d5"}, 1, "more than one browser cache in " + r + "/two"},
      {"DEST inside the cache",
       {r + "/two/ff", r + "/two/ff/cache2/entries/d"},
       1,
       "DEST must lie outside the cache folder"},
      {"--format of no such name",
       {"--format", "opera", r + "/two", r + "/d6"},
       2,
       "unknown format \"opera\""},
      {"--format without a value",
       {r + "/two", r + "/d6", "--format"},
       2,
       "--format needs a value"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    invocation imp;
    imp.binary = import_binary();
    imp.args = w.args;
    result got = box.run(imp);
    EXPECT_EQ(w.status, got.status);
    EXPECT_NE(std::string::npos, got.err.find(w.says)) << got.err;
  }
}

// One of the import's optimisations off, every other on: the same DEST,
// byte for byte, and the same output and messages.
class E2eImportWithout : public ::testing::TestWithParam<const char*> {};

// Imports `cache` into DEST with every optimisation on, then without
// `without`, and compares the two; gives what the first import printed.
std::string expect_same_imports(sandbox& box, const std::string& cache, const char* without) {
  const std::string dest = (box.root() / "dest").string();
  auto import = [&](const std::vector<std::pair<std::string, std::string>>& env) {
    std::filesystem::remove_all(dest);
    invocation imp;
    imp.binary = import_binary();
    imp.args = {cache, dest};
    imp.env = env;
    result got = box.run(imp);
    EXPECT_EQ(0, got.status) << got.err;
    return std::make_tuple(got.out, got.err, read_host_tree(dest));
  };
  const auto [on_out, on_err, on_dest] = import({});
  const auto [off_out, off_err, off_dest] = import({{"TARNWICK_WITHOUT", without}});
  EXPECT_TRUE(same_bytes(on_out, off_out)) << "standard output";
  EXPECT_TRUE(same_bytes(on_err, off_err)) << "standard error";
  EXPECT_TRUE(same_tree(on_dest, off_dest));
  return on_out + on_err;
}

// The cache repeats the Netscape entries above many times over, so that
// bodies written, left out before and after their body was written, and
// the reader's own messages mix in one queue of bodies under way.
class E2eImportWithoutNetscape : public E2eImportWithout {};

TEST_P(E2eImportWithoutNetscape, LeavesTheDestOfTheImportWithItOn) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  constexpr int copies = 40;
  std::vector<nsfix::entry> all;
  for (int k = 0; k < copies; ++k) {
    for (nsfix::entry e : cache_entries(layout{1234, 5, 4})) {
      e.url += "?" + std::to_string(k);
      std::string& file = e.rec.filename;
      const std::size_t slash = file.rfind('/');
      if (file.rfind("..", 0) != 0) file.insert(slash + 1, "r" + std::to_string(k));
      all.push_back(e);
    }
  }
  sandbox box;
  const std::string cache = (box.root() / "ns").string();
  ASSERT_EQ("", nsfix::write_cache(cache, all, 1234, 4096));
  const std::string said = expect_same_imports(box, cache, GetParam());
  // The import did its work: every copy's pages and image, and its messages.
  EXPECT_NE(std::string::npos, said.find("pages written: " + std::to_string(3 * copies))) << said;
  EXPECT_GT(std::count(said.begin(), said.end(), '\n'), 5 * copies) << said;
}

INSTANTIATE_TEST_SUITE_P(E2eImportDifferential, E2eImportWithoutNetscape,
                         ::testing::Values("import_workers", "kernel_copies"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Chromium's SQL cache: bodies of one blob and of several, across two
// databases, with damaged and doomed resources among them.
class E2eImportWithoutSql : public E2eImportWithout {};

TEST_P(E2eImportWithoutSql, LeavesTheDestOfTheImportWithItOn) {
  sandbox box;
  const std::string cache = (box.root() / "sql").string();
  std::filesystem::create_directories(cache);
  constexpr int resources = 150;
  for (int shard = 0; shard < 2; ++shard) {
    tarnwick::testing::sql_db db(cache + "/sqldb" + std::to_string(shard));
    db.exec("BEGIN");
    for (int i = 1; i <= resources; ++i) {
      const std::string url =
          "http://host/" + std::to_string(shard) + "/" + std::to_string(i) + ".html";
      const std::string part(static_cast<std::size_t>(37 * i), static_cast<char>('a' + i % 26));
      if (i % 10 == 3) {  // a gap between its blobs
        db.add(i, url, part + part,
               {{0, part}, {static_cast<std::int64_t>(part.size()) + 1, part}});
      } else if (i % 10 == 7) {  // doomed
        db.add(i, url, part, {{0, part}}, -1, 1);
      } else {
        db.add(i, url, part + "|" + part,
               {{0, part}, {static_cast<std::int64_t>(part.size()), "|" + part}});
      }
    }
    db.exec("COMMIT");
  }
  const std::string said = expect_same_imports(box, cache, GetParam());
  EXPECT_NE(std::string::npos, said.find("pages written: 240")) << said;
  EXPECT_NE(std::string::npos, said.find("leave a gap")) << said;
}

INSTANTIATE_TEST_SUITE_P(E2eImportDifferential, E2eImportWithoutSql,
                         ::testing::Values("import_workers", "sql_readers", "sql_walks",
                                           "sql_unmetered"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Chromium's block-file cache: bodies in each block size and in files of
// their own, long keys, chains of entries in one bucket, older copies of a
// URL (one pair stored at the same time), and damaged entries among them.
class E2eImportWithoutBlockfile : public E2eImportWithout {};

TEST_P(E2eImportWithoutBlockfile, LeavesTheDestOfTheImportWithItOn) {
  sandbox box;
  const std::string cache = (box.root() / "bf" / "Cache_Data").string();
  std::filesystem::create_directories(cache);
  constexpr int entries = 300;
  bfix::blockfile_cache c(64);
  for (int i = 1; i <= entries; ++i) {
    bfix::bf_entry e;
    const std::string url = "http://host/" + std::to_string(i % 250) + ".html";
    e.key = "1/0/_dk_http://s" + std::to_string(i % 3) + " http://s http://" +
            (i % 17 == 0 ? std::string(1200, 'k') + "." : std::string()) + url.substr(7);
    // The copies of one URL stored at the same time: the first walked is kept.
    if (i % 250 != 7) e.response.response_time += i;
    e.body.assign(static_cast<std::size_t>(i * 97 % 20000 + 1), static_cast<char>('a' + i % 26));
    e.hash = static_cast<std::uint32_t>(i * 2654435761u);
    const std::uint32_t at = c.add(e);
    if (i % 41 == 0) c.set(at, 60, bfix::bf_external(0x7777));  // a body in no file
  }
  for (const auto& [name, bytes] : c.files) {
    std::ofstream f(std::filesystem::path(cache) / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << name;
  }
  const std::string said = expect_same_imports(box, cache, GetParam());
  EXPECT_NE(std::string::npos, said.find("pages written: 233")) << said;
  EXPECT_NE(std::string::npos, said.find("older copy of a URL: 43")) << said;
  EXPECT_NE(std::string::npos, said.find("damaged entry: 7")) << said;
}

INSTANTIATE_TEST_SUITE_P(E2eImportDifferential, E2eImportWithoutBlockfile,
                         ::testing::Values("import_workers", "kernel_copies", "block_windows",
                                           "block_records"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace e2e
