// Web archives of arbitrary caches: the input is written as a Simple Cache
// entry file, as a cache2 entry file and as the Netscape 1.x table `fat`
// (beside one cached file holding the same bytes), each read under archive
// rules into a WARC in memory. Whatever the bytes say, the WARC must be
// whole: every gzip member inflates to exactly one record whose block is as
// long as its Content-Length says, and the index places each record on a
// member.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "import/chromium_cache.h"
#include "import/firefox_cache.h"
#include "import/netscape1_table.h"
#include "import/warc_writer.h"
#include "support.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

const fs::path& work_root() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/twk-fuzz-warc-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fuzz::fail("cannot make a work folder");
    return fs::path(tmpl);
  }();
  return root;
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Checks that `warc` is whole gzip members of one record each, and that
/// the index entries fall on them.
void check_warc(const std::string& warc, const warc_writer& w) {
  std::size_t at = 0;
  std::size_t members = 0;
  std::size_t next_entry = 0;
  while (at < warc.size()) {
    if (next_entry < w.index.size() && w.index[next_entry].offset == at) ++next_entry;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) fuzz::fail("zlib");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(warc.data() + at));
    z.avail_in = static_cast<uInt>(warc.size() - at);
    std::string raw;
    char buf[8192];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      raw.append(buf, sizeof buf - z.avail_out);
    }
    const std::size_t used = warc.size() - at - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) fuzz::fail("a gzip member that does not end");
    std::size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("WARC/1.1\r\n", 0) != 0 || head_end == std::string::npos)
      fuzz::fail("a member that is no WARC record");
    std::size_t len_at = raw.find("\r\nContent-Length: ");
    if (len_at == std::string::npos || len_at > head_end) fuzz::fail("a record without a length");
    std::uint64_t length = std::strtoull(raw.c_str() + len_at + 18, nullptr, 10);
    if (raw.size() != head_end + 4 + length + 4 || raw.compare(raw.size() - 4, 4, "\r\n\r\n") != 0)
      fuzz::fail("a record whose block is not as long as its Content-Length");
    at += used;
    ++members;
  }
  if (members != w.records()) fuzz::fail("a record count that is not the members'");
  if (next_entry != w.index.size()) fuzz::fail("an index entry that is not on a member");
}

using reader_fn = status (*)(const std::string&, import_summary&, const response_sink&);

void archive_of(const fs::path& cache, reader_fn read) {
  std::string warc;
  cache_folder folder;
  if (!open_cache_folder(cache.string(), folder)) fuzz::fail("cannot open the cache folder");
  {
    out_file out(string_sink(warc));
    warc_writer w(out, folder, [](char* o, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<char>(i);
      return true;
    });
    if (!w.start({"f.warc.gz", "fuzz", "cache", "f", 1700000000})) fuzz::fail("warcinfo");
    import_summary s;
    response_sink sink;
    sink.cache = &folder;
    sink.rules = answer_rules::archive;
    sink.take = [&](const cached_response& r) {
      return w.take(r, s, nullptr) != write_outcome::failed;
    };
    (void)read(cache.string(), s, sink);
    if (!w.finish()) fuzz::fail("the writer failed on a memory file");
    out.flush();
    check_warc(warc, w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path root = work_root();
  std::error_code ec;
  fs::remove_all(root / "c", ec);
  put(root / "c" / "simple" / "0123456789abcdef_0", bytes);
  put(root / "c" / "cache2" / "entries" / "0123456789ABCDEF0123456789ABCDEF01234567", bytes);
  put(root / "c" / "ns1" / "fat", bytes);
  put(root / "c" / "ns1" / "A.HTM", bytes);
  archive_of(root / "c" / "simple", read_chromium_cache);
  archive_of(root / "c" / "cache2", read_firefox_cache);
  archive_of(root / "c" / "ns1", read_netscape1_table);
  return 0;
}
