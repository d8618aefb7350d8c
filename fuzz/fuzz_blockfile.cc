// Whole Chromium block-file caches built from arbitrary bytes: the walk
// keeps every read within its bounds and every body within its file, never
// hands two entries the same bytes, ends however the chains lie, and the
// whole road (the folder read, DEST written) keeps to DEST.
//
// The input is a list of files, each a selector byte (the index, data_0 to
// data_3, f_000001 to f_000003), a 2-byte little-endian length and that
// many bytes. A block file's bytes are the start of its 8192-byte header
// (at most 64 bytes, the rest of it zeros) and then its blocks, so that a
// small input holds a whole cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "browser_road.h"
#include "import/blockfile.h"
#include "import/blockfile_cache.h"
#include "support.h"

namespace {

using namespace tarnwick;

constexpr std::size_t header_given = 64;
const char* const file_names[8] = {"index",  "data_0",   "data_1",   "data_2",
                                   "data_3", "f_000001", "f_000002", "f_000003"};

std::map<std::string, std::string> files_of(std::string_view in) {
  std::map<std::string, std::string> files;
  while (in.size() >= 3) {
    std::string name = file_names[static_cast<unsigned char>(in[0]) % 8];
    std::size_t n = static_cast<unsigned char>(in[1]) | (static_cast<unsigned char>(in[2]) << 8);
    in.remove_prefix(3);
    std::string bytes(in.substr(0, std::min(n, in.size())));
    in.remove_prefix(bytes.size());
    if (name.rfind("data_", 0) == 0) {
      std::string head = bytes.substr(0, std::min(header_given, bytes.size()));
      std::string blocks = bytes.substr(head.size());
      head.resize(blockfile_block_header_size, '\0');
      bytes = head + blocks;
    }
    files[name] = bytes;
  }
  return files;
}

void check_walk(const std::map<std::string, std::string>& files) {
  std::size_t most = 0;
  blockfile_opener open =
      [&](const std::string& name) -> outcome<std::shared_ptr<const entry_file>> {
    auto it = files.find(name);
    if (it == files.end()) return status::failure("missing");
    return std::shared_ptr<const entry_file>(
        std::make_shared<entry_file>(fuzz::measured_entry_file(it->second, most)));
  };
  struct range {
    std::string file;
    std::uint64_t from, to;
  };
  std::vector<range> bodies;
  blockfile_walk walk;
  std::uint64_t damage = 0;
  const status ok = walk_blockfile(
      open,
      [&](const blockfile_entry& e) {
        if (e.body_file.empty()) {
          if (e.body_size != 0) fuzz::fail("a body without a file");
          return;
        }
        auto it = files.find(e.body_file);
        if (it == files.end()) fuzz::fail("a body in a file that is not there", e.body_file);
        if (e.body_offset + e.body_size > it->second.size())
          fuzz::fail("a body past the end of its file", e.body_file);
        for (const range& r : bodies) {
          if (r.file == e.body_file && e.body_offset < r.to && r.from < e.body_offset + e.body_size)
            fuzz::fail("two entries given the same bytes", e.body_file);
        }
        bodies.push_back({e.body_file, e.body_offset, e.body_offset + e.body_size});
        if (e.stream0.size() > blockfile_max_stream0) fuzz::fail("a stored response too large");
        if (e.key.size() > blockfile_max_key) fuzz::fail("a key too long");
      },
      [&](const std::string&, const std::string& what) {
        if (what.empty()) fuzz::fail("damage without words");
        ++damage;
      },
      walk);
  if (!ok && ok.message().empty()) fuzz::fail("a refused index without words");
  if (ok && damage != walk.damaged) fuzz::fail("damage counted otherwise than said");
  if (most > std::max<std::size_t>({blockfile_max_key, blockfile_max_stream0, 4 * 4096}))
    fuzz::fail("a read beyond the bounds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> files =
      files_of(std::string_view(reinterpret_cast<const char*>(data), size));
  check_walk(files);
  std::map<std::string, std::string> at;
  for (const auto& [name, bytes] : files) at["Cache_Data/" + name] = bytes;
  fuzz::run_cache_road(at, "Cache_Data", read_blockfile_cache, true);
  return 0;
}
