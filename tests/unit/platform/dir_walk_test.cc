// The walk of a directory in name order a batch at a time: every name once,
// sorted, whatever the batch and the order the host gives them in, and the
// stops and failures of a reading.
#include "platform/dir_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tarnwick {
namespace {

/// A reading that gives `names` in their order, and counts the readings.
struct fake_folder {
  std::vector<std::string> names;
  int readings = 0;
  bool fails = false;
  name_reading reading() {
    return [this](const dir_name_fn& each) {
      ++readings;
      for (const std::string& n : names) each(n, dir_item_kind::file);
      return !fails;
    };
  }
};

std::vector<std::string> walked(const name_reading& read, std::size_t batch) {
  std::vector<std::string> got;
  EXPECT_EQ(walk_sorted(
                read,
                [&](std::string_view name, dir_item_kind) {
                  got.emplace_back(name);
                  return true;
                },
                batch),
            walk_end::done);
  return got;
}

TEST(DirWalk, EveryNameOnceInOrderWhateverTheBatch) {
  struct row {
    std::size_t names;
    std::size_t batch;
    int readings;  // one per batch: the names over the batch, rounded up
  };
  const row rows[] = {{0, 1, 1},     {1, 1, 1},     {5, 1, 5},    {5, 2, 3},
                      {6, 3, 2},     {7, 3, 3},     {9, 4, 3},    {100, 7, 15},
                      {100, 100, 1}, {100, 101, 1}, {100, 60, 2}, {1000, 16, 63}};
  std::mt19937 rng(7);
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.names) + " names, batches of " + std::to_string(r.batch));
    fake_folder f;
    for (std::size_t i = 0; i < r.names; ++i)
      f.names.push_back(std::to_string(rng() % 100000) + "_" + std::to_string(i));
    std::vector<std::string> sorted = f.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walked(f.reading(), r.batch), sorted);
    EXPECT_EQ(f.readings, r.readings);
  }
}

// Names are compared as bytes, as list_directory sorts them.
TEST(DirWalk, ByteOrder) {
  fake_folder f;
  f.names = {"b", "B", "a\xff", "a", "\x01", "ab", "A"};
  EXPECT_EQ(walked(f.reading(), 2),
            (std::vector<std::string>{"\x01", "A", "B", "a", "ab", "a\xff", "b"}));
}

// A name that comes between two readings is handed on when it sorts after
// the batches already handed on; none is handed on twice, and one that went
// is not.
TEST(DirWalk, NamesThatComeAndGoBetweenReadings) {
  fake_folder f;
  f.names = {"c", "a", "e", "b", "d"};
  std::vector<std::string> got;
  name_reading read = [&](const dir_name_fn& each) {
    if (f.readings == 1) f.names = {"a", "aa", "b", "bb", "c", "z", "e"};  // "d" went
    return f.reading()(each);
  };
  ASSERT_EQ(walk_sorted(
                read,
                [&](std::string_view name, dir_item_kind) {
                  got.emplace_back(name);
                  return true;
                },
                2),
            walk_end::done);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "bb", "c", "e", "z"}));
}

TEST(DirWalk, StopsAndFailures) {
  fake_folder f;
  f.names = {"c", "a", "b"};
  int calls = 0;
  EXPECT_EQ(walk_sorted(
                f.reading(), [&](std::string_view, dir_item_kind) { return ++calls < 2; }, 1),
            walk_end::stopped);
  EXPECT_EQ(calls, 2);
  f.fails = true;
  EXPECT_EQ(walk_sorted(f.reading(), [&](std::string_view, dir_item_kind) { return true; }),
            walk_end::unreadable);
}

// On the host: the kinds come with the names, links are never followed, and
// a folder that is not there cannot be read.
TEST(DirWalk, HostDirectory) {
  testing::scoped_temp_dir tmp;
  const std::string d = tmp.path();
  for (const char* n : {"f3", "f1", "f2"}) testing::write_host_file(d + "/" + n, "x");
  std::filesystem::create_directory(d + "/sub");
#ifndef _WIN32
  std::filesystem::create_symlink(d + "/sub", d + "/link");
#else
  testing::write_host_file(d + "/link", "a file here: a link needs rights on Windows");
#endif
  std::vector<std::string> got;
  ASSERT_EQ(walk_directory(
                d,
                [&](std::string_view name, dir_item_kind kind) {
                  const char* k = kind == dir_item_kind::file        ? "file"
                                  : kind == dir_item_kind::directory ? "folder"
                                                                     : "other";
                  got.push_back(std::string(name) + " " + k);
                  return true;
                },
                2),
            walk_end::done);
  EXPECT_EQ(
      got, (std::vector<std::string>{"f1 file", "f2 file", "f3 file", "link other", "sub folder"}));
  EXPECT_EQ(walk_directory(d + "/none", [](std::string_view, dir_item_kind) { return true; }),
            walk_end::unreadable);
}

}  // namespace
}  // namespace tarnwick
