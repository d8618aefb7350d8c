// Chromium Simple Cache entry files of arbitrary bytes: the reader's body
// must lie between the key and the records, it must never ask for more than
// its bounds, and the whole road (the folder read, DEST written) keeps to
// DEST.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser_road.h"
#include "import/chromium_cache.h"
#include "import/simple_cache.h"
#include "support.h"

namespace {

using namespace tarnwick;

void check_entry(std::string_view bytes) {
  std::size_t most = 0;
  entry_file f = fuzz::measured_entry_file(bytes, most);
  simple_entry e = read_simple_entry(f);
  if (most > std::max<std::size_t>(simple_max_key, simple_max_stream0))
    fuzz::fail("a read beyond the bounds");
  if (e.status != simple_status::ok) return;
  if (e.body_offset != simple_header_size + e.key.size()) fuzz::fail("a body not after the key");
  if (e.body_offset + e.body_size + 2 * simple_eof_size > bytes.size())
    fuzz::fail("a body running into the records");
  if (!e.response.ok) fuzz::fail("an entry with a refused response info accepted");
}

void check_pickle(std::string_view bytes) {
  simple_response r = parse_response_pickle(bytes);
  if (r.ok && r.headers.size() + 4 > bytes.size()) fuzz::fail("headers longer than the pickle");
  std::string url = simple_key_url(bytes);
  if (url.size() > bytes.size() || bytes.substr(bytes.size() - url.size()) != url)
    fuzz::fail("a URL that is not the end of its key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_entry(bytes);
  check_pickle(bytes);
  fuzz::run_browser_road(bytes, "Cache_Data/0123456789abcdef_0", "Cache_Data", read_chromium_cache);
  return 0;
}
