// WinINet index.dat files of arbitrary bytes: the reader keeps to its
// bounds whatever the header, the HASH pages and the records say, a URL
// record's strings lie within it, and the whole road (the index read
// beside a folder of bodies, DEST written) keeps to the cache folder and
// DEST.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/wininet_cache.h"
#include "legacy_road.h"
#include "support.h"

namespace {

using namespace tarnwick;

void check_index(std::string_view bytes) {
  std::size_t most = 0;
  entry_file f = fuzz::measured_entry_file(bytes, most);
  outcome<wininet_header> header = read_wininet_header(f);
  if (!header) {
    if (header.error().message().empty()) fuzz::fail("a refused header without a reason");
    return;
  }
  const wininet_header& h = *header;
  if (h.folders.size() > wininet_max_folders) fuzz::fail("more folders than a header holds");
  std::size_t slots = 0;
  const status walked = walk_wininet_hash(f, h, [&](const wininet_slot& slot) {
    ++slots;
    wininet_record r = read_wininet_record(f, h.version, slot.offset);
    if (r.kind == wininet_kind::damaged && r.why.empty()) fuzz::fail("a damaged record unsaid");
    if (r.kind != wininet_kind::url) return;
    if (r.url.empty()) fuzz::fail("a URL record without a URL");
    if (r.url.size() + r.filename.size() + r.head.size() > wininet_max_record)
      fuzz::fail("strings longer than their record");
  });
  if (!walked && walked.message().empty()) fuzz::fail("a chain's end unsaid");
  if (most > wininet_max_record) fuzz::fail("a read beyond the record bound");
  if (slots > bytes.size() / wininet_hash_slot_size) fuzz::fail("more slots than the file holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_index(bytes);
  fuzz::run_cache_road({{"index.dat", std::string(bytes)},
                        {"ABCD1234/a[1].html", "<p>a</p>"},
                        {"ABCD1234/logo[1].gif", "GIF89a"},
                        {"EFGH5678/z[1].htm", "<p>z</p>"}},
                       {"ABCD1234/l[1].html", "l[1].html"}, "",
                       [](const std::string& dir, import_summary& s, const response_sink& sink) {
                         return read_wininet_cache(dir + "/index.dat", s, sink);
                       });
  return 0;
}
