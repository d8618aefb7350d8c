// Whole imports run in this process: what reaches DEST and what is said
// when a cache holds links, pipes, hostile bytes or a bomb, when DEST leads
// into a cache, and when the working folder is too deep for the host to
// name.
#include "import/run_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>

#include "browser_entries.h"
#include "gzip_body.h"
#include "import/dest_writer.h"
#include "legacy_entries.h"
#include "netscape_fixture.h"
#include "platform/version.h"
#include "status_check.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using testing::read_host_file;
using testing::scoped_temp_dir;
using testing::write_host_file;

struct ran {
  int status;
  std::string out;
  std::string err;
};

ran import(const std::vector<std::string>& args, std::string* interrupted_note = nullptr) {
  ran r;
  out_file out(string_sink(r.out));
  out_file err(string_sink(r.err));
  import_console con{out, err, false, {}};
  if (interrupted_note)
    con.interrupted_note = [interrupted_note](const std::string& m) { *interrupted_note = m; };
  r.status = run_import(args, con);
  (void)out.close();
  (void)err.close();
  return r;
}

/// The count a summary gives for a reason ("" when it has no such line).
std::string count_in(const std::string& summary, const std::string& reason) {
  std::size_t at = summary.find("  " + reason + ": ");
  if (at == std::string::npos) return "";
  at += reason.size() + 4;
  return summary.substr(at, summary.find('\n', at) - at);
}

/// A Simple Cache folder of these entry files (key URL, head, body).
struct simple_answer {
  std::string url;
  std::string head;  // NUL-separated, as the browser pickles it
  std::string body;
};

void store_simple(const std::string& dir, const std::vector<simple_answer>& answers) {
  std::filesystem::create_directories(dir + "/index-dir");
  int n = 0;
  for (const simple_answer& a : answers) {
    bfix::simple_file f;
    f.key = "1/0/_dk_http://p http://p " + a.url;
    f.body = a.body;
    f.response.headers = a.head;
    char name[32];
    std::snprintf(name, sizeof name, "%016x_0", 0x100 + n++);
    write_host_file(dir + "/" + name, f.bytes());
  }
}

const std::string html_head = "HTTP/1.1 200 OK\0Content-Type: text/html\0\0"s;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

/// The files of a DEST by their paths in it ("fat", "1/000000"), and each
/// folder that holds nothing ("1/"), in name order.
std::vector<std::string> dest_names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).generic_string();
    if (!e.is_directory())
      out.push_back(name);
    else if (std::filesystem::is_empty(e.path()))
      out.push_back(name + "/");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RunImport, VersionAndHelp) {
  ran v = import({"--version"});
  EXPECT_EQ(0, v.status);
  EXPECT_EQ("tarnwick-import " + std::string(program_version) + "\n", v.out);
  EXPECT_EQ("", v.err);
  EXPECT_EQ(0, import({"--help"}).status);
}

/// Every gzip member of a file, inflated one after the other; "" when the
/// bytes are not whole members.
std::string inflate_members(const std::string& bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(bytes.size() - at);
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    }
    at = bytes.size() - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return "";
  }
  return out;
}

/// A Netscape 1.x cache folder: its text table naming `files`, each
/// "NAME URL".
void store_netscape1(const std::string& dir, const std::vector<std::string>& lines) {
  std::filesystem::create_directories(dir);
  std::string table = "MCOM-Cache-file-allocation-table-format-1\r\n";
  int n = 1;
  for (const std::string& l : lines)
    table += std::to_string(n++) + " 5 0 netscape\\cache\\" + l + " text/html\r\n";
  write_host_file(dir + "/fat", table);
}

// A Netscape 1.x table naming files that are links or FIFOs, written as a
// WARC: each is refused and said to be what it is, and nothing outside the
// cache reaches the archive; a table that is itself a link is not read.
TEST(RunImport, ArchiveOfANetscape1CacheWithLinksAndPipes) {
  scoped_temp_dir tmp;
  const std::string ns = tmp.path() + "/ns";
  store_netscape1(ns, {"KEPT.HTM http://a/kept.html", "PASSWD.HTM http://a/passwd.html",
                       "PIPE.HTM http://a/pipe.html"});
  write_host_file(ns + "/KEPT.HTM", "<p>kept page</p>");
  write_host_file(tmp.path() + "/secret", "the secret outside");
  ASSERT_EQ(0, ::symlink((tmp.path() + "/secret").c_str(), (ns + "/PASSWD.HTM").c_str()));
  ASSERT_EQ(0, ::mkfifo((ns + "/PIPE.HTM").c_str(), 0600));
  const std::string warc = tmp.path() + "/a.warc.gz";
  ran r = import({"--warc", warc, ns});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("2", count_in(r.out, "cached file a link, FIFO or device")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("records written: 2 ")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("PASSWD.HTM is a symbolic link")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("PIPE.HTM is a FIFO")) << r.err;
  const std::string records = inflate_members(read_host_file(warc));
  EXPECT_NE(std::string::npos, records.find("<p>kept page</p>"));
  EXPECT_EQ(std::string::npos, records.find("the secret outside"));

  const std::string linked = tmp.path() + "/linked";
  std::filesystem::create_directories(linked);
  ASSERT_EQ(0, ::symlink((ns + "/fat").c_str(), (linked + "/fat").c_str()));
  write_host_file(linked + "/KEPT.HTM", "<p>kept page</p>");
  ran l = import({"--warc", tmp.path() + "/l.warc.gz", linked});
  EXPECT_EQ(1, l.status) << l.out;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/l.warc.gz"));
}

// Control bytes of a URL reach standard error escaped under --warc too.
TEST(RunImport, ControlBytesFromTheCacheAreEscapedInAnArchiveRun) {
  scoped_temp_dir tmp;
  const std::string ns = tmp.path() + "/ns";
  store_netscape1(ns, {"GONE.HTM http://a/\x1b]0;owned\x07/x.html"});
  ran r = import({"--warc", tmp.path() + "/a.warc.gz", ns});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1", count_in(r.out, "cached file missing")) << r.out;
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find('\x07')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("http://a/%1B]0;owned%07/x.html")) << r.err;
}

// The archive FILE inside the cache read, reached through a link to it, or
// in another browser's cache folder: refused before anything is written.
TEST(RunImport, ArchiveFileInsideACacheIsRefused) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/cr/Cache_Data";
  store_simple(cr, {{"http://a/x.html", html_head, "<p>x</p>"}});
  const std::string ff = tmp.path() + "/ff/cache2";
  std::filesystem::create_directories(ff + "/entries");
  ASSERT_EQ(0, ::symlink(cr.c_str(), (tmp.path() + "/into-cr").c_str()));
  struct row {
    const char* name;
    const char* mode;
    std::string file;
    std::string says;
  };
  const row rows[] = {
      {"in the cache", "--warc", cr + "/a.warc.gz", "FILE must lie outside the cache folder"},
      {"under a link to the cache", "--wacz", tmp.path() + "/into-cr/a.wacz",
       "FILE must lie outside the cache folder"},
      {"in another browser's cache", "--warc", ff + "/entries/a.warc.gz",
       "lies in the Firefox cache2 " + ff},
      {"in another browser's cache, as a WACZ", "--wacz", ff + "/a.wacz",
       "lies in the Firefox cache2 " + ff},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    ran r = import({w.mode, w.file, cr});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find(w.says)) << r.err;
  }
  EXPECT_EQ(2u, names_in(cr).size());  // the entry and index-dir
  EXPECT_TRUE(names_in(ff + "/entries").empty());
  EXPECT_EQ(1u, names_in(ff).size());
}

// A Netscape record may name any path below CACHE_DIR; one that is, or
// passes through, a symbolic link or names a FIFO is refused and said to
// be what it is, and nothing outside the cache reaches DEST.
TEST(RunImport, NetscapeRecordsNamingLinksAndPipes) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  scoped_temp_dir tmp;
  const std::string cache = tmp.path() + "/ns";
  auto entry = [](const std::string& url, const std::string& file, bool no_file) {
    nsfix::entry e;
    e.url = url;
    e.rec.filename = file;
    e.rec.content_type = "text/plain";
    e.body = "kept page";
    e.no_file = no_file;
    return e;
  };
  ASSERT_EQ("", nsfix::write_cache(cache,
                                   {entry("http://a/kept.txt", "kept.txt", false),
                                    entry("http://a/passwd.txt", "passwd.txt", true),
                                    entry("http://a/hostname", "root/etc/hostname", true),
                                    entry("http://a/pipe", "pipe", true)},
                                   1234, 512));
  ASSERT_EQ(0, ::symlink("/etc/passwd", (cache + "/passwd.txt").c_str()));
  ASSERT_EQ(0, ::symlink("/", (cache + "/root").c_str()));
  ASSERT_EQ(0, ::mkfifo((cache + "/pipe").c_str(), 0600));
  const std::string dest = tmp.path() + "/dest";
  ran r = import({cache, dest});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_EQ("3", count_in(r.out, "cached file a link, FIFO or device")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("passwd.txt is a symbolic link")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("root/etc/hostname is a symbolic link")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("pipe is a FIFO")) << r.err;
  for (const std::string& name : dest_names(dest)) {
    const std::string bytes = read_host_file(dest + "/" + name);
    if (name != "fat") {
      EXPECT_EQ("kept page", bytes) << name;
    }
  }
}

// DEST given as a link into the cache, or lying in another browser's cache
// folder: refused before anything is written.
TEST(RunImport, DestLeadingIntoACacheIsRefused) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/cr/Cache_Data";
  store_simple(cr, {{"http://a/x.html", html_head, "<p>x</p>"}});
  const std::string ff = tmp.path() + "/ff/cache2";
  std::filesystem::create_directories(ff + "/entries");
  ASSERT_EQ(0, ::symlink(cr.c_str(), (tmp.path() + "/into-cr").c_str()));
  ASSERT_EQ(0, ::symlink((ff + "/entries").c_str(), (tmp.path() + "/into-ff").c_str()));
  struct row {
    const char* name;
    std::string dest;
    std::string says;
  };
  const row rows[] = {
      {"a link to the cache itself", tmp.path() + "/into-cr", "must lie outside the cache folder"},
      {"a new folder under a link to the cache", tmp.path() + "/into-cr/d",
       "must lie outside the cache folder"},
      {"a link into another browser's cache", tmp.path() + "/into-ff",
       "lies in the Firefox cache2 " + ff},
      {"a new folder in another browser's cache", ff + "/entries/d",
       "lies in the Firefox cache2 " + ff},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    ran r = import({cr, w.dest});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(w.says)) << r.err;
  }
  EXPECT_EQ(2u, names_in(cr).size());  // the entry and index-dir
  EXPECT_TRUE(names_in(ff + "/entries").empty());
}

// Control bytes of a URL reach standard error escaped, never as they are.
TEST(RunImport, ControlBytesFromTheCacheAreEscaped) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/Cache_Data";
  const std::string head =
      "HTTP/1.1 200 OK\0Content-Type: text/html\0Content-Encoding: x\x1b[2J\0\0"s;
  store_simple(cr, {{"http://a/\x1b]0;owned\x07/x.html", head, "<p>x</p>"}});
  ran r = import({cr, tmp.path() + "/dest"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find('\x07')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("http://a/%1B]0;owned%07/x.html")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("its encoding \"x%1B[2")) << r.err;
}

// A Chromium key whose URL part holds a space: the URL the browser's own
// reading gives has no scheme, and is refused with its reason.
TEST(RunImport, AKeyGivingAUrlWithoutASchemeIsRefused) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/Cache_Data";
  store_simple(cr, {{"http://a/b c.html", html_head, "<p>b c</p>"},
                    {"http://a/fine.html", html_head, "<p>fine</p>"}});
  ran r = import({cr, tmp.path() + "/dest"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1", count_in(r.out, "URL without a scheme")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("\"c.html\": a URL without a scheme")) << r.err;
  EXPECT_EQ(std::string::npos, read_host_file(tmp.path() + "/dest/fat").find(" c.html "));
}

// Entry files that are links or FIFOs are counted and said to be what
// they are; nothing is read through them.
TEST(RunImport, EntryFilesThatAreLinksOrPipes) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/Cache_Data";
  store_simple(cr, {{"http://a/x.html", html_head, "<p>x</p>"}});
  write_host_file(tmp.path() + "/elsewhere", bfix::simple_file().bytes());
  ASSERT_EQ(0,
            ::symlink((tmp.path() + "/elsewhere").c_str(), (cr + "/00000000000000aa_0").c_str()));
  ASSERT_EQ(0, ::mkfifo((cr + "/00000000000000bb_0").c_str(), 0600));
  ran r = import({cr, tmp.path() + "/dest"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("entries read: 3\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_EQ("2", count_in(r.out, "cached file a link, FIFO or device")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("00000000000000aa_0: not read: it is a symbolic link"))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("00000000000000bb_0: not read: it is a FIFO")) << r.err;
}

// A small zstd body of many frames of zeros is counted past the cap and
// removed; the entries after it are imported all the same.
TEST(RunImport, ABombIsCountedAndTheImportGoesOn) {
  scoped_temp_dir tmp;
  const std::string zeros(8 * 1024 * 1024, '\0');
  std::string frame(ZSTD_compressBound(zeros.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), zeros.data(), zeros.size(), 1));
  std::string bomb;
  for (int i = 0; i < 8; ++i) bomb += frame;  // 64 MiB from a few KiB
  const std::string zstd_head =
      "HTTP/1.1 200 OK\0Content-Type: text/html\0Content-Encoding: zstd\0\0"s;
  const std::string cr = tmp.path() + "/Cache_Data";
  store_simple(cr, {{"http://a/bomb.html", zstd_head, bomb},
                    {"http://a/after.html", html_head, "<p>after</p>"}});
  const std::string dest = tmp.path() + "/dest";
  ran r = import({cr, dest});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1", count_in(r.out, "body past the decoded size cap")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("http://a/bomb.html: its encoded body")) << r.err;
  std::uintmax_t total = 0;
  for (const std::string& name : dest_names(dest))
    total += std::filesystem::file_size(dest + "/" + name);
  EXPECT_LT(total, 1024u * 1024u);
}

// The same in a Firefox cache: a gzip body of a few KiB that decodes to
// 8 MiB, then an ordinary page.
TEST(RunImport, AGzipBombInACache2Folder) {
  scoped_temp_dir tmp;
  const std::string ff = tmp.path() + "/cache2";
  std::filesystem::create_directories(ff + "/entries");
  bfix::cache2_file bomb;
  bomb.key = ":http://a/bomb.html";
  bomb.body = bfix::gzip_of(std::string(8 * 1024 * 1024, '\0'));
  bomb.elements = bfix::cache2_elements(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n");
  write_host_file(ff + "/entries/A1", bomb.bytes());
  bfix::cache2_file after;
  after.key = ":http://a/after.html";
  after.body = "<p>after</p>";
  write_host_file(ff + "/entries/A2", after.bytes());
  const std::string dest = tmp.path() + "/dest";
  ran r = import({ff, dest});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1", count_in(r.out, "body past the decoded size cap")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_EQ((std::vector<std::string>{"1/000000", "fat"}), dest_names(dest));
  EXPECT_EQ("<p>after</p>", read_host_file(dest + "/1/000000"));
}

/// Goes down into folders of 200-byte names until the working folder's
/// path is longer than the host resolves; back up when it ends.
class deep_cwd {
 public:
  explicit deep_cwd(const std::string& top) {
    back_ = ::open(".", O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(0, ::chdir(top.c_str()));
    const std::string name(200, 'd');
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(0, ::mkdir(name.c_str(), 0700));
      EXPECT_EQ(0, ::chdir(name.c_str()));
    }
  }
  ~deep_cwd() {
    EXPECT_EQ(0, ::fchdir(back_));
    ::close(back_);
  }
  deep_cwd(const deep_cwd&) = delete;
  deep_cwd& operator=(const deep_cwd&) = delete;

 private:
  int back_;
};

// CACHE_DIR given relative to a working folder too deep for realpath: the
// cache is read through the path given.
TEST(RunImport, ACacheInAWorkingFolderTooDeepToResolve) {
  scoped_temp_dir tmp;
  const std::string dest = tmp.path() + "/dest";
  ran r;
  {
    deep_cwd deep(tmp.path());
    store_simple("Cache_Data", {{"http://a/deep.html", html_head, "<p>deep</p>"}});
    char* real = ::realpath("Cache_Data", nullptr);
    EXPECT_EQ(nullptr, real);  // else the test shows nothing
    std::free(real);
    r = import({"Cache_Data", dest});
  }
  std::filesystem::remove_all(tmp.path() + "/" + std::string(200, 'd'));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("reading the Chromium Simple Cache in Cache_Data\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
  EXPECT_EQ("<p>deep</p>", read_host_file(dest + "/1/000000"));
}

/// A WinINet cache folder at `dir` of one page, or a Mozilla one.
void store_legacy(const std::string& dir, bool wininet, const std::string& url,
                  const std::string& body, int mozilla_data_file = 1) {
  if (wininet) {
    lfix::ie_index ix;
    lfix::ie_record r;
    r.url = url;
    ix.records = {r};
    ix.write(dir, {{0, body}});
  } else {
    lfix::moz_cache c;
    lfix::moz_entry e;
    e.key = "HTTP:" + url;
    e.body = body;
    e.data_file = mozilla_data_file;
    c.entries = {e};
    c.write(dir);
  }
}

// The same for the caches of the 2000s: both are read through the path
// given, their files opened beneath it.
TEST(RunImport, AnOlderCacheInAWorkingFolderTooDeepToResolve) {
  for (bool wininet : {true, false}) {
    SCOPED_TRACE(wininet ? "WinINet" : "Mozilla");
    scoped_temp_dir tmp;
    const std::string dest = tmp.path() + "/dest";
    ran r;
    {
      deep_cwd deep(tmp.path());
      store_legacy("Cache", wininet, "http://a/deep.html", "<p>deep</p>");
      char* real = ::realpath("Cache", nullptr);
      EXPECT_EQ(nullptr, real);  // else the test shows nothing
      std::free(real);
      r = import({"Cache", dest});
    }
    std::filesystem::remove_all(tmp.path() + "/" + std::string(200, 'd'));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(" in Cache\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("pages written: 1\n")) << r.out;
    EXPECT_EQ("<p>deep</p>", read_host_file(dest + "/1/000000"));
  }
}

// Control bytes of a URL that the older caches hold reach standard error
// escaped; here the URL's body is missing, so a line names it.
TEST(RunImport, ControlBytesFromAnOlderCacheAreEscaped) {
  for (bool wininet : {true, false}) {
    SCOPED_TRACE(wininet ? "WinINet" : "Mozilla");
    scoped_temp_dir tmp;
    const std::string cache = tmp.path() + "/Cache";
    store_legacy(cache, wininet, "http://a/\x1b]0;owned\x07/x.html", "<p>x</p>", 0);
    std::filesystem::remove(cache + "/" +
                            (wininet
                                 ? "ABCD1234/a[1].html"
                                 : lfix::moz_cache::separate(lfix::moz_entry().hash, false, 1)));
    ran r = import({cache, tmp.path() + "/dest"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find('\x07')) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("http://a/%1B]0;owned%07/x.html")) << r.err;
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

/// The file names a table's lines give, in order.
std::vector<std::string> table_files(const std::string& table) {
  std::vector<std::string> out;
  std::size_t at = table.find('\n');
  while (at != std::string::npos && at + 1 < table.size()) {
    std::size_t end = table.find('\n', at + 1);
    std::string line = table.substr(at + 1, end - at - 1);
    std::size_t w = 0;
    for (int i = 0; i < 3; ++i) w = line.find(' ', w) + 1;
    out.push_back(line.substr(w, line.find(' ', w) - w));
    at = end;
  }
  return out;
}

// An import into the DEST of an earlier one replaces it whole: its table
// names only the new bodies, and the earlier bodies are gone.
TEST(RunImportDest, AnEarlierImportIsReplacedWhole) {
  scoped_temp_dir tmp;
  const std::string dest = tmp.path() + "/dest";
  const std::string first = tmp.path() + "/one/Cache_Data";
  store_simple(first, {{"http://a/1.html", html_head, "<p>1</p>"},
                       {"http://a/2.html", html_head, "<p>2</p>"},
                       {"http://a/3.html", html_head, "<p>3</p>"}});
  const std::string second = tmp.path() + "/two/Cache_Data";
  store_simple(second, {{"http://b/only.html", html_head, "<p>only</p>"}});
  struct step {
    std::string cache;
    std::vector<std::string> names;
  };
  const step steps[] = {
      {first, {"1/000000", "2/000000", "3/000000", "fat"}},
      {second, {"b/000000", "fat"}},
      {first, {"1/000000", "2/000000", "3/000000", "fat"}},
      {first, {"b/000000", "c/000000", "d/000000", "fat"}},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.names.front());
    ran r = import({st.cache, dest});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(st.names, dest_names(dest));
    const std::string table = read_host_file(dest + "/fat");
    std::vector<std::string> want;
    for (const std::string& n : st.names)
      if (n != "fat") want.push_back(dest + "/" + n);
    EXPECT_EQ(want, table_files(table));
  }
  EXPECT_EQ("<p>3</p>", read_host_file(dest + "/d/000000"));
}

/// Starts an import of `cache` into `dest` and writes its first answer,
/// as an import does before it is stopped.
void start_import(const std::string& cache_dir, const std::string& dest, dest_writer& w,
                  cache_folder& cache) {
  ASSERT_TRUE(open_cache_folder(cache_dir, cache));
  w.cache = &cache;
  ASSERT_TRUE(succeeded(open_dest(dest, w)));
  cached_response r;
  r.url = "http://b/cut.html";
  r.content_type = "text/html";
  r.body.path = cache_dir + "/page";
  import_summary s;
  ASSERT_EQ(write_outcome::written, write_response(w, r, s, nullptr));
}

// A DEST an import wrote before its bodies went into folders, with them
// flat beside the table: an import given up leaves it as it was, and a
// whole one replaces it, its old bodies removed.
TEST(RunImportDest, AnEarlierFlatImportIsReplacedWhole) {
  scoped_temp_dir tmp;
  const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";
  for (const char generation : {first_generation, second_generation}) {
    SCOPED_TRACE(std::string(1, generation));
    const std::string dest = tmp.path() + "/dest" + generation;
    testing::make_host_dir(dest);
    const std::string old_body = dest + "/" + generation + "0000001";
    write_host_file(dest + "/fat",
                    header + "1 8 0 " + old_body + " http://old/a.html text/html\r\n");
    write_host_file(old_body, "<p>old</p>");
    // A body of an import before that one, which no table names any more.
    write_host_file(dest + "/" + (generation == first_generation ? "c" : "b") + "0000007", "x");
    const std::vector<std::string> before = dest_names(dest);
    const std::string cut = tmp.path() + "/cut" + generation;
    testing::make_host_dir(cut);
    write_host_file(cut + "/page", "<p>cut</p>");
    {
      cache_folder cache;
      dest_writer w;
      start_import(cut, dest, w, cache);
      EXPECT_EQ(generation == first_generation ? second_generation : first_generation,
                w.generation);
      EXPECT_EQ(w.dir + "/fat is still the table of the import before", abandon_dest(w));
    }
    EXPECT_EQ(before, dest_names(dest));
    const std::string cr = tmp.path() + "/Cache_Data" + generation;
    store_simple(cr, {{"http://a/new.html", html_head, "<p>new</p>"}});
    ran r = import({cr, dest});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const std::string name =
        body_name(1, generation == first_generation ? second_generation : first_generation);
    EXPECT_EQ((std::vector<std::string>{name, "fat"}), dest_names(dest));
    EXPECT_EQ(std::vector<std::string>{dest + "/" + name},
              table_files(read_host_file(dest + "/fat")));
    EXPECT_EQ("<p>new</p>", read_host_file(dest + "/" + name));
  }
}

// An import that stops, killed or given up, leaves the earlier table and
// its bodies as they were (or no table); the next import says so and
// clears what the stopped one left.
TEST(RunImportDest, AnImportThatStopsLeavesTheEarlierTable) {
  scoped_temp_dir tmp;
  const std::string dest = tmp.path() + "/dest";
  const std::string first = tmp.path() + "/one/Cache_Data";
  store_simple(first, {{"http://a/1.html", html_head, "<p>1</p>"},
                       {"http://a/2.html", html_head, "<p>2</p>"}});
  // What a signal would have it say, before and after DEST holds a table.
  std::string note;
  ASSERT_EQ(0, import({first, dest}, &note).status);
  EXPECT_EQ("tarnwick-import: interrupted; " + dest + " holds no table yet\n", note);
  ASSERT_EQ(0, import({first, dest}, &note).status);
  EXPECT_EQ(
      "tarnwick-import: interrupted; " + dest + "/fat is still the table of the import before\n",
      note);
  const std::string table = read_host_file(dest + "/fat");
  const std::vector<std::string> earlier = dest_names(dest);
  const std::string second = tmp.path() + "/two";
  testing::make_host_dir(second);
  write_host_file(second + "/page", "<p>cut</p>");

  {  // killed: the writer goes without a word
    cache_folder cache;
    dest_writer w;
    start_import(second, dest, w, cache);
    (void)w.table.close();
  }
  EXPECT_EQ(table, read_host_file(dest + "/fat"));
  EXPECT_EQ("<p>1</p>", read_host_file(dest + "/b/000000"));
  EXPECT_TRUE(testing::host_file_exists(dest + "/fat.new"));
  EXPECT_EQ("<p>cut</p>", read_host_file(dest + "/1/000000"));

  {  // given up
    cache_folder cache;
    dest_writer w;
    start_import(second, dest, w, cache);
    EXPECT_NE(std::string::npos, w.note.find("did not finish")) << w.note;
    EXPECT_EQ(w.dir + "/fat is still the table of the import before", abandon_dest(w));
  }
  EXPECT_EQ(earlier, dest_names(dest));
  EXPECT_EQ(table, read_host_file(dest + "/fat"));

  {  // killed again, then a whole import
    cache_folder cache;
    dest_writer w;
    start_import(second, dest, w, cache);
    (void)w.table.close();
  }
  const std::string third = tmp.path() + "/three/Cache_Data";
  store_simple(third, {{"http://c/new.html", html_head, "<p>new</p>"}});
  ran r = import({third, dest});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("an earlier import into " + dest + " did not finish"))
      << r.err;
  EXPECT_EQ((std::vector<std::string>{"1/000000", "fat"}), dest_names(dest));
  EXPECT_EQ("<p>new</p>", read_host_file(dest + "/1/000000"));

  // A first import given up leaves no table at all.
  const std::string fresh = tmp.path() + "/fresh";
  cache_folder cache;
  dest_writer w;
  start_import(second, fresh, w, cache);
  EXPECT_EQ(w.dir + " holds no table", abandon_dest(w));
  EXPECT_TRUE(dest_names(fresh).empty());
}

// A DEST that holds anything an import does not write is left alone.
TEST(RunImportDest, ADestOfOtherFilesIsRefused) {
  scoped_temp_dir tmp;
  const std::string cr = tmp.path() + "/Cache_Data";
  store_simple(cr, {{"http://a/x.html", html_head, "<p>x</p>"}});
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "" bytes: a folder
    std::string says;
  };
  const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";
  const row rows[] = {
      {"a file of its own", {{"notes.txt", "mine"}}, "holds notes.txt, which no import wrote"},
      {"a folder", {{"fat", header}, {"sub", ""}}, "holds sub, which no import wrote"},
      {"bodies with no table", {{"b0000001", "x"}}, "no table of one"},
      {"bodies in folders with no table", {{"1", ""}, {"1/000000", "x"}}, "no table of one"},
      {"a file of its own among the bodies",
       {{"fat", header}, {"1", ""}, {"1/000000", "x"}, {"1/notes.txt", "mine"}},
       "holds 1/notes.txt, which no import wrote"},
      {"a folder of its own among the bodies",
       {{"fat", header}, {"1", ""}, {"1/0000001", ""}},
       "holds 1/0000001, which no import wrote"},
      {"a folder of another name", {{"fat", header}, {"k", ""}}, "holds k, which no import wrote"},
      {"a table of another kind", {{"fat", "my own notes\n"}}, "no table of one"},
  };
  int n = 0;
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    const std::string dest = tmp.path() + "/d" + std::to_string(++n);
    testing::make_host_dir(dest);
    for (const auto& [name, bytes] : w.files) {
      if (bytes.empty())
        testing::make_host_dir(dest + "/" + name);
      else
        write_host_file(dest + "/" + name, bytes);
    }
    const std::vector<std::string> before = dest_names(dest);
    ran r = import({cr, dest});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(w.says)) << r.err;
    EXPECT_EQ(before, dest_names(dest));
  }
}

}  // namespace
}  // namespace tarnwick
