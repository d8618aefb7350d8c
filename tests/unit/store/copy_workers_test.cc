#include "store/copy_workers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/memory_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::memory_world;

// A reserved file in memory that can refuse to be made or break off.
struct fake_reserved final : reserved_file {
  enum class fate { made, refused, breaks_off };
  struct record {
    std::string bytes;
    bool removed = false;
    int settled = -1;  // -1 not yet, else whether a file was said to be there
  };
  fake_reserved(fate f, record& r) : how(f), rec(r) {}

  struct breaking_sink final : byte_sink {
    bool write(const char*, std::size_t) override { return false; }
    bool close() override { return true; }
  };

  std::unique_ptr<byte_sink> open() override {
    if (how == fate::refused) return nullptr;
    if (how == fate::breaks_off) return std::make_unique<breaking_sink>();
    return string_sink(rec.bytes);
  }
  bool remove() override {
    rec.removed = true;
    return true;
  }
  void settle(bool there) override { rec.settled = there ? 1 : 0; }

  fate how;
  record& rec;
};

entry* image(entry_store& st, const char* filename) {
  define_image(st, filename, "http://h", "/", filename, ".gif");
  return st.last_defined;
}

TEST(CopyWorkers, SettlesInOrderWithTheWordsOfACopyMadeAtOnce) {
  memory_world w;
  using fate = fake_reserved::fate;
  const fate fates[] = {fate::made, fate::refused, fate::breaks_off, fate::made};
  const char* names[] = {"a", "b", "c", "d"};
  std::vector<fake_reserved::record> recs(4);
  // memory_fs is not made for threads: every source is opened before the
  // one worker starts, and the run's thread leaves it alone meanwhile.
  std::vector<std::unique_ptr<byte_source>> sources;
  std::vector<entry*> entries;
  for (int k = 0; k < 4; ++k) {
    w.fs.add(std::string("src") + names[k], std::string("bytes of ") + names[k]);
    sources.push_back(w.fs.open_read(std::string("src") + names[k]));
    entries.push_back(image(w.r.coll.entries, names[k]));
  }
  copy_workers workers;
  workers.start(w.fs, 1, 2);
  for (int k = 0; k < 4; ++k)
    workers.submit(w.r.host, w.r.coll.entries, entries[k], std::string("C:\\out\\") + names[k],
                   std::move(sources[k]), std::make_unique<fake_reserved>(fates[k], recs[k]));
  // Two at most in flight: the first two were settled to make room, and a
  // or b would have printed by now.
  EXPECT_TRUE(workers.any_pending());
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\out\\b could not be written; it is left for a later run\n");
  workers.settle_through(w.r.host, w.r.coll.entries, "c:\\OUT\\C");
  EXPECT_TRUE(workers.any_pending());
  EXPECT_FALSE(workers.is_pending(w.r.coll.entries.first_image));
  workers.settle_all(w.r.host, w.r.coll.entries);
  EXPECT_FALSE(workers.any_pending());
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\out\\b could not be written; it is left for a later run\n"
            "tarnwick: copy to C:\\out\\c failed; the partial copy was removed\n"
            "tarnwick: C:\\out\\c could not be written; it is left for a later run\n");
  EXPECT_EQ(recs[0].bytes, "bytes of a");
  EXPECT_EQ(recs[3].bytes, "bytes of d");
  EXPECT_TRUE(recs[2].removed);
  EXPECT_EQ(recs[0].settled, 1);
  EXPECT_EQ(recs[1].settled, 0);
  EXPECT_EQ(recs[2].settled, 0);
  EXPECT_EQ(recs[3].settled, 1);
  // The failed copies' entries are off the list; the others stay in order.
  std::vector<std::string> listed;
  for (entry* e = w.r.coll.entries.first_image; e != nullptr; e = e->next)
    listed.emplace_back(e->filename);
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "d"}));
}

TEST(CopyWorkers, SettlingAPathNoCopyGoesToDoesNothing) {
  memory_world w;
  fake_reserved::record rec;
  w.fs.add("src", "x");
  std::unique_ptr<byte_source> source = w.fs.open_read("src");
  copy_workers workers;
  workers.start(w.fs, 1, 4);
  workers.submit(w.r.host, w.r.coll.entries, image(w.r.coll.entries, "a"), "C:\\out\\a",
                 std::move(source),
                 std::make_unique<fake_reserved>(fake_reserved::fate::made, rec));
  workers.settle_through(w.r.host, w.r.coll.entries, "C:\\out\\b");
  EXPECT_TRUE(workers.any_pending());
  workers.settle_through(w.r.host, w.r.coll.entries, "C:\\out\\a");
  EXPECT_FALSE(workers.any_pending());
  EXPECT_EQ(rec.bytes, "x");
}

std::string contents(int k) {
  return std::string(static_cast<std::size_t>(k) * 97, static_cast<char>('a' + k % 26));
}

// Many copies on real files over several workers (run under ThreadSanitizer
// too): every byte arrives, and the file system knows each name as taken
// from the moment it was reserved.
TEST(CopyWorkersThreads, CopiesRealFilesSideBySide) {
  testing::test_world w;
  testing::make_host_dir(w.host("cache"));
  testing::make_host_dir(w.host("out"));
#ifdef _WIN32
  // win32_fs reserves no names, so the intake copies at once there: the
  // workers are never handed a copy.
  EXPECT_EQ(w.fs->reserve_write("C:\\out\\f0.gif"), nullptr);
  return;
#endif
  constexpr int files = 200;
  // Written before the file system first lists the directory.
  for (int k = 0; k < files; ++k)
    testing::write_host_file(w.host("cache/M" + std::to_string(k)), contents(k));
  copy_workers workers;
  workers.start(*w.fs, 4, 16);
  for (int k = 0; k < files; ++k) {
    const std::string n = std::to_string(k);
    std::unique_ptr<reserved_file> to = w.fs->reserve_write("C:\\out\\f" + n + ".gif");
    ASSERT_TRUE(to);
    EXPECT_TRUE(w.fs->name_taken("C:\\out\\F" + n + ".GIF"));
    workers.submit(w.r.host, w.r.coll.entries, image(w.r.coll.entries, ("f" + n + ".gif").c_str()),
                   "C:\\out\\f" + n + ".gif", w.fs->open_read("C:\\cache\\M" + n), std::move(to));
  }
  workers.settle_all(w.r.host, w.r.coll.entries);
  EXPECT_EQ(w.err_text(), "");
  for (int k = 0; k < files; ++k)
    ASSERT_EQ(testing::read_host_file(w.host("out/f" + std::to_string(k) + ".gif")), contents(k));
}

}  // namespace
}  // namespace tarnwick
