// Firefox cache2 entry files of arbitrary bytes: the reader's findings must
// lie within the file, it must never ask for more than its bound, and the
// whole road (the folder read, DEST written) keeps to DEST.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser_road.h"
#include "import/cache2.h"
#include "import/firefox_cache.h"
#include "support.h"

namespace {

using namespace tarnwick;

void check_entry(std::string_view bytes) {
  std::size_t most = 0;
  entry_file f = fuzz::measured_entry_file(bytes, most);
  cache2_entry e = read_cache2_entry(f);
  std::uint64_t hashes = 2 * ((bytes.size() + cache2_chunk_size - 1) / cache2_chunk_size);
  if (most > 8 + hashes + 32 + cache2_max_key + 1 + cache2_max_elements + 8)
    fuzz::fail("a read beyond the metadata bound");
  if (e.status != cache2_status::ok) return;
  if (e.body_size > bytes.size()) fuzz::fail("a body longer than the file");
  if (e.key.size() > cache2_max_key) fuzz::fail("a key beyond the bound");
  if (!e.parsed_key.ok) fuzz::fail("an entry with a refused key accepted");
  if (e.parsed_key.url.size() > e.key.size()) fuzz::fail("a URL longer than its key");
}

void check_key(std::string_view bytes) {
  cache2_key k = parse_cache2_key(bytes);
  if (!k.ok) return;
  if (bytes.size() < k.url.size() + 1 || bytes.substr(bytes.size() - k.url.size()) != k.url)
    fuzz::fail("a URL that is not the end of its key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_entry(bytes);
  check_key(bytes);
  fuzz::run_browser_road(bytes, "cache2/entries/0123456789ABCDEF0123456789ABCDEF01234567", "cache2",
                         read_firefox_cache);
  return 0;
}
