// The Berkeley DB 1.85 hash reader over arbitrary bytes taken as a database
// file. Besides the sanitizers' checks: the walk ends; no pair is larger
// than the reader's bound; and since every page is visited at most once and
// the pairs of a page never overlap, all pairs together hold no more bytes
// than the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/bdb_hash.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  outcome<hash_db> opened = open_hash_db(memory_db_bytes(bytes));
  if (!opened) {
    if (opened.error().message().empty()) fuzz::fail("a refused file without a message");
    return 0;
  }
  const hash_db& db = *opened;
  std::uint64_t held = 0, pairs = 0;
  pair_visitor v;
  v.pair = [&](std::string_view key, std::string_view value) {
    if (key.size() > max_pair_size || value.size() > max_pair_size)
      fuzz::fail("a pair larger than the bound");
    held += key.size() + value.size();
    ++pairs;
  };
  v.problem = [&](const std::string& m) {
    if (m.empty()) fuzz::fail("a problem without a message");
  };
  if (walk_pairs(db, v) != pairs) fuzz::fail("the walk miscounted its pairs");
  if (held > size) fuzz::fail("the pairs hold more bytes than the file");
  return 0;
}
