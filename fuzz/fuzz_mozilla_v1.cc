// Mozilla disk caches of arbitrary bytes: the input is cut into the map and
// the three block files (three little-endian 32-bit lengths first, the
// last file taking the rest). The reader keeps to its bounds whatever the
// map, the bitmaps and the metadata entries say, and the whole road keeps
// to the cache folder and DEST.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "import/mozilla_v1_cache.h"
#include "legacy_road.h"
#include "support.h"

namespace {

using namespace tarnwick;

/// The next part of the input: `n` bytes or what is left.
std::string_view take(std::string_view& rest, std::uint64_t n) {
  std::string_view part =
      rest.substr(0, n < rest.size() ? static_cast<std::size_t>(n) : rest.size());
  rest.remove_prefix(part.size());
  return part;
}

void check_parts(std::string_view map_bytes, std::string_view any) {
  std::size_t most = 0;
  entry_file map = fuzz::measured_entry_file(map_bytes, most);
  if (outcome<mozilla_map_header> header = read_mozilla_map_header(map)) {
    const mozilla_map_header& h = *header;
    std::size_t records = 0;
    const status walked = walk_mozilla_map(map, h, [&](const mozilla_record&) { ++records; });
    if (!walked && walked.message().empty()) fuzz::fail("a damaged map unsaid");
    if (records > h.record_count) fuzz::fail("more records than the map holds");
    if (most > mozilla_map_chunk * mozilla_record_size) fuzz::fail("a read beyond the chunk bound");
  } else if (header.error().message().empty()) {
    fuzz::fail("a refused map without a reason");
  }
  for (byte_order o : {byte_order::big, byte_order::little}) {
    outcome<mozilla_entry> e = parse_mozilla_entry(any, o);
    if (e && e->key.size() + e->response_head.size() + e->request_method.size() > any.size())
      fuzz::fail("an entry's strings longer than its bytes");
  }
  std::string url;
  if (mozilla_key_url(any, url) != mozilla_key_kind::other && url.size() > any.size())
    fuzz::fail("a URL longer than its key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view lengths = take(rest, 12);
  if (lengths.size() < 12) return 0;
  std::uint64_t n[3];
  for (int i = 0; i < 3; ++i) n[i] = read_little_endian(lengths, 4 * i, 4);
  std::string_view map = take(rest, n[0]);
  std::string_view b1 = take(rest, n[1]);
  std::string_view b2 = take(rest, n[2]);
  std::string_view b3 = rest;
  check_parts(map, b1);
  std::map<std::string, std::string> files = {{"_CACHE_MAP_", std::string(map)},
                                              {"_CACHE_001_", std::string(b1)},
                                              {"_CACHE_002_", std::string(b2)},
                                              {"_CACHE_003_", std::string(b3)}};
  // A separate data file for the hash 0x00000000 of generation 1.
  files["0/00/00000d01"] = "<p>separate</p>";
  // And links in place of the separate files of the hash 0x00000001.
  fuzz::run_cache_road(files, {"0/00/00001d01", "0/00/00001m01"}, "", read_mozilla_cache);
  return 0;
}
