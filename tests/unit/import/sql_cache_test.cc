/*
 * These tests build small SQL cache folders with `sql_db`, run the importer over them, and check
 * which responses, counts and warnings come out. Most go through `read()`, which wires a
 * `response_sink` to a `read_result`, so that a test can compare URLs, bodies, warnings and
 * progress after the walk is over. The databases are written inside an inner block, so their
 * writers are destroyed before the importer opens the files. Two tests flip switches in
 * `detail::active_optimisations` to compare the parallel path with the serial one; the switches
 * are global, so each test sets its switch back to true before going on.
 */
#include "import/sql_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browser_entries.h"
#include "status_check.h"
#include "store/optimisations.h"
#include "support/sql_db.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::scoped_temp_dir;
using testing::sql_db;

// What one run of the importer produced. `urls` and `bodies` grow together in `take`, so the same
// index in both belongs to the same response.
struct read_result {
  bool ok = false;
  std::string message;
  import_summary s;
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
  std::vector<std::string> warnings;
  std::vector<std::uint64_t> progress;  // the entries counted at each entry's end
};

// Runs the importer over `dir` and collects what it hands out. The callbacks write into the local
// `r` and the sink points at the local `folder`, so neither the sink nor its callbacks may be used
// after this returns. Failures are reported through `ok` and `message` rather than asserted, so a
// caller gets control back either way.
read_result read(const std::string& dir) {
  read_result r;
  cache_folder folder;
  if (!open_cache_folder(dir, folder)) {
    r.message = "cannot open " + dir;
    return r;
  }
  response_sink sink;
  sink.cache = &folder;
  sink.take = [&](const cached_response& c) {
    r.urls.push_back(c.url);
    std::string body;
    // A response may come without a way to open its body. It is then recorded as an empty string,
    // which keeps `bodies` in step with `urls`.
    if (c.body.open) {
      in_file in(c.body.open());
      char buf[7];  // small reads cross the blobs' boundaries
      for (std::size_t n; (n = in.read(buf, sizeof buf)) > 0;) body.append(buf, n);
    }
    r.bodies.push_back(body);
    return true;
  };
  sink.warn = [&](const std::string& m) { r.warnings.push_back(m); };
  // `counted` takes no argument: it looks at `r.s`, the same summary that `read_sql_cache` fills
  // in below. The value recorded is therefore right only if the entry was added to the summary
  // before the call.
  sink.counted = [&] { r.progress.push_back(r.s.entries); };
  const status read = read_sql_cache(dir, r.s, sink);
  r.ok = read.ok();
  r.message = read.message();
  return r;
}

// The counts of entries left out are an array indexed by the reason's enum value.
std::uint64_t left(const import_summary& s, left_out why) {
  return s.left[static_cast<std::size_t>(why)];
}

TEST(SqlCache, BodiesAreTheirBlobsInOrderAcrossShards) {
  scoped_temp_dir tmp;
  {
    sql_db a(tmp.path() + "/sqldb0");
    // Blobs inserted out of order: `start` orders them.
    a.add(1, "http://host/a.html", "<html>A page</html>",
          {{6, "A page"}, {0, "<html>"}, {12, "</html>"}});
    // A resource with no blobs at all is still a whole response, with an empty body, and not
    // damage.
    a.add(2, "http://host/empty.html", "", {});
    sql_db b(tmp.path() + "/sqldb1");
    // Resource ids belong to one database: id 1 is used in both shards here, and both responses
    // must come out.
    b.add(1, "http://host/b.html", "<b>", {{0, "<b>"}});
  }
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.s.entries, 3u);
  ASSERT_EQ(r.urls, (std::vector<std::string>{"http://host/a.html", "http://host/empty.html",
                                              "http://host/b.html"}));
  EXPECT_EQ(r.bodies, (std::vector<std::string>{"<html>A page</html>", "", "<b>"}));
}

// The bodies are read on DEST's workers, several at once, each on a
// connection of its own that goes back for the next body: they are the
// bodies read one at a time on the connection that read the entries.
TEST(SqlCache, BodiesReadSideBySideAreTheBodiesReadInTurn) {
  scoped_temp_dir tmp;
  constexpr int resources = 40;
  {
    sql_db a(tmp.path() + "/sqldb0");
    for (int i = 1; i <= resources; ++i) {
      // Each body has its own length and two blobs meeting at the '|'. For i = 1 that is 100 'b's
      // at byte 0, then "|" and 100 more from byte 100, 201 bytes in all. A body mixed up with
      // another one would show.
      const std::string part(static_cast<std::size_t>(100 * i), static_cast<char>('a' + i % 26));
      a.add(i, "http://host/" + std::to_string(i) + ".html", part + "|" + part,
            {{0, part}, {static_cast<std::int64_t>(part.size()), "|" + part}});
    }
  }
  cache_folder folder;
  ASSERT_TRUE(open_cache_folder(tmp.path(), folder));
  std::vector<cached_response> kept;
  response_sink sink;
  sink.cache = &folder;
  sink.take = [&](const cached_response& c) {
    // The responses are copied and their bodies opened only after `read_sql_cache` has returned.
    // `folder` is declared before `kept` and so outlives it.
    kept.push_back(c);
    return true;
  };
  import_summary s;
  ASSERT_TRUE(succeeded(read_sql_cache(tmp.path(), s, sink)));
  ASSERT_EQ(std::size_t{resources}, kept.size());
  auto body_of = [](std::unique_ptr<byte_source> src) {
    in_file in(std::move(src));
    std::string body;
    char buf[64];
    for (std::size_t n; (n = in.read(buf, sizeof buf)) > 0;) body.append(buf, n);
    return body;
  };
  std::vector<std::string> in_turn;
  // With the switch off, the bodies are read one after another on this thread, giving the
  // reference for the rounds below. It is turned on again before any thread starts, so no thread
  // sees it change.
  detail::active_optimisations.sql_readers = false;
  for (const cached_response& c : kept) in_turn.push_back(body_of(c.body.open()));
  detail::active_optimisations.sql_readers = true;
  // Resource ids start at 1 and `kept` at 0, so index 0 must hold the body built for i = 1. This
  // checks the reference itself before the parallel reads are compared with it.
  for (int i = 0; i < resources; ++i) {
    const std::string part(static_cast<std::size_t>(100 * (i + 1)),
                           static_cast<char>('a' + (i + 1) % 26));
    EXPECT_EQ(part + "|" + part, in_turn[static_cast<std::size_t>(i)]);
  }
  // Twice over, so that the second round reads on connections given back.
  for (int round = 0; round < 2; ++round) {
    // Sized in full beforehand, so that each thread assigns only to its own elements and the
    // vector never reallocates; no lock is needed.
    std::vector<std::string> side_by_side(kept.size());
    std::vector<std::thread> threads;
    constexpr std::size_t thread_count = 4;
    for (std::size_t t = 0; t < thread_count; ++t) {
      // `t` is captured by value because the loop goes on changing it. Thread 1 of 4 reads bodies
      // 1, 5, 9 and so on up to 37.
      threads.emplace_back([&, t] {
        for (std::size_t k = t; k < kept.size(); k += thread_count)
          side_by_side[k] = body_of(kept[k].body.open());
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(in_turn, side_by_side) << "round " << round;
  }
}

// A database name that is a link (to a database outside the folder) or a
// FIFO is counted and said, never handed to SQLite; the others are read.
TEST(SqlCache, ALinkOrFifoNamedAsADatabaseIsNotOpened) {
  scoped_temp_dir tmp;
  const std::string dir = tmp.path() + "/Cache_Data";
  std::filesystem::create_directories(dir);
  {
    sql_db a(dir + "/sqldb0");
    a.add(1, "http://host/a.html", "<a>", {{0, "<a>"}});
    sql_db b(tmp.path() + "/outside");
    b.add(1, "http://host/b.html", "<b>", {{0, "<b>"}});
  }
  // The target is a good database, so following the link would succeed and show up as b.html among
  // the URLs.
  std::filesystem::create_symlink(tmp.path() + "/outside", dir + "/sqldb1");
  // Opening a FIFO for reading normally blocks until a writer comes, so an importer that opened
  // this one could hang the test.
  ASSERT_EQ(::mkfifo((dir + "/sqldb2").c_str(), 0600), 0);
  read_result r = read(dir);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.urls, std::vector<std::string>{"http://host/a.html"});
  // One resource plus the two names passed over: a name that is not read still counts as an entry.
  EXPECT_EQ(r.s.entries, 3u);
  EXPECT_EQ(left(r.s, left_out::not_a_file), 2u);
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_NE(r.warnings[0].find("sqldb1: not read: it is a symbolic link"), std::string::npos)
      << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("sqldb2: not read: it is a FIFO"), std::string::npos)
      << r.warnings[1];
}

TEST(SqlCache, TheNewestCopyOfAUrlWinsAcrossShards) {
  scoped_temp_dir tmp;
  {
    sql_db a(tmp.path() + "/sqldb0");
    // After the blobs come the body's end, the doomed flag and the time. Only the time decides
    // between these two copies.
    a.add(1, "http://host/a.html", "old", {{0, "old"}}, -1, 0, 13400000000000000);
    sql_db b(tmp.path() + "/sqldb1");
    b.add(7, "http://host/a.html", "new", {{0, "new"}}, -1, 0, 13400000100000000);
  }
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bodies, std::vector<std::string>{"new"});
  EXPECT_EQ(left(r.s, left_out::older_copy), 1u);
}

// The databases walked side by side (sql_walks) give what they give walked
// in turn: the copy kept of a URL in several (the newest; of equal times
// the one in the first database), the URLs in the order first seen, each
// database's messages after the one's before it, the progress counted up
// entry by entry, and every count.
TEST(SqlCache, DatabasesWalkedSideBySideGiveWhatTheyGiveInTurn) {
  scoped_temp_dir tmp;
  constexpr std::int64_t t0 = 13400000000000000, later = 13400000100000000;
  {
    sql_db a(tmp.path() + "/sqldb0");
    a.add(1, "http://host/same.html", "a-same", {{0, "a-same"}});
    a.add(2, "http://host/newer.html", "a-old", {{0, "a-old"}});
    // The body is four bytes long but its only blob starts at byte 1, so byte 0 is missing.
    a.add(3, "http://host/gap0.html", "xxxx", {{1, "xxx"}});
    a.add(4, "http://host/a.html", "a", {{0, "a"}});
    { sql_db other(tmp.path() + "/sqldb1", false); }
    sql_db c(tmp.path() + "/sqldb2");
    c.add(1, "http://host/c.html", "c", {{0, "c"}});
    c.add(2, "http://host/same.html", "c-same", {{0, "c-same"}});
    c.add(3, "http://host/newer.html", "c-new", {{0, "c-new"}}, -1, 0, later);
    c.add(4, "http://host/gap2.html", "yyyy", {{0, "y"}, {2, "yy"}});
    c.add(5, "http://host/only-old.html", "c-old", {{0, "c-old"}}, -1, 0, t0);
    sql_db d(tmp.path() + "/sqldb3");
    // Older by the smallest possible step than the copy in sqldb2, so the earlier database wins
    // here by time and not by a tie.
    d.add(9, "http://host/only-old.html", "d-older", {{0, "d-older"}}, -1, 0, t0 - 1);
    d.add(10, "http://host/d.html", "d", {{0, "d"}});
  }
  read_result side_by_side = read(tmp.path());
  // `read()` does not assert, so the line that restores the switch is reached even when the import
  // fails.
  detail::active_optimisations.sql_walks = false;
  read_result in_turn = read(tmp.path());
  detail::active_optimisations.sql_walks = true;
  for (const read_result* r : {&side_by_side, &in_turn}) {
    SCOPED_TRACE(r == &in_turn ? "in turn" : "side by side");
    ASSERT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->urls,
              (std::vector<std::string>{"http://host/same.html", "http://host/newer.html",
                                        "http://host/a.html", "http://host/c.html",
                                        "http://host/only-old.html", "http://host/d.html"}));
    // newer.html stays second, where sqldb0 first showed it, though its body is the one from
    // sqldb2. same.html has equal times, so the copy in sqldb0 stays.
    EXPECT_EQ(r->bodies, (std::vector<std::string>{"a-same", "c-new", "a", "c", "c-old", "d"}));
    ASSERT_EQ(r->warnings.size(), 3u);
    EXPECT_NE(r->warnings[0].find("gap0.html: damaged"), std::string::npos) << r->warnings[0];
    EXPECT_NE(r->warnings[1].find("sqldb1: not a database"), std::string::npos) << r->warnings[1];
    EXPECT_NE(r->warnings[2].find("gap2.html: damaged"), std::string::npos) << r->warnings[2];
    // 4 from sqldb0, 5 from sqldb2 and 2 from sqldb3; sqldb1 adds none. Taking off 3 older copies
    // and 2 damaged entries leaves the 6 URLs above.
    EXPECT_EQ(r->s.entries, 11u);
    EXPECT_EQ(r->progress, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(left(r->s, left_out::older_copy), 3u);
    EXPECT_EQ(left(r->s, left_out::damaged_entry), 2u);
  }
  EXPECT_EQ(side_by_side.s.newest, in_turn.s.newest);
  EXPECT_EQ(side_by_side.s.left, in_turn.s.left);
}

// A set of blobs that doesn't tile the body exactly. `parts` gives each blob's start and bytes,
// `body_end` the length the resource claims, and `says` the text the warning must contain.
struct blob_case {
  const char* what;
  std::vector<std::pair<std::int64_t, std::string>> parts;
  std::int64_t body_end;
  const char* says;
};

// The byte named is where the blobs stop fitting. "abc" covers bytes 0 to 2 and the next blob
// starts at 4, so the gap is at 3; "abcd" reaches byte 4 but the next blob starts at 2, so the
// overlap is at 2.
const blob_case blob_cases[] = {
    {"a gap in the middle", {{0, "abc"}, {4, "efg"}}, 7, "gap at byte 3"},
    {"a gap at the start", {{2, "cd"}}, 4, "gap at byte 0"},
    {"an overlap", {{0, "abcd"}, {2, "cdef"}}, 6, "overlap at byte 2"},
    {"blobs short of the body's end", {{0, "abc"}}, 5, "end at byte 3, its body at 5"},
    {"blobs past the body's end", {{0, "abcdef"}}, 4, "end at byte 6, its body at 4"},
};

TEST(SqlCache, GapsAndOverlapsAreDamage) {
  for (const blob_case& c : blob_cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    {
      sql_db d(tmp.path() + "/sqldb0");
      d.add(1, "http://host/bad.html", "", c.parts, c.body_end);
      // A sound resource after the bad one shows that damage costs only its own entry, not the
      // rest of the database.
      d.add(2, "http://host/good.html", "ok", {{0, "ok"}});
    }
    read_result r = read(tmp.path());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.urls, std::vector<std::string>{"http://host/good.html"});
    EXPECT_EQ(left(r.s, left_out::damaged_entry), 1u);
    ASSERT_EQ(r.warnings.size(), 1u);
    // `rfind` from position 0 matches only at the very start, so the warning has to begin with the
    // URL.
    EXPECT_EQ(r.warnings[0].rfind("http://host/bad.html: damaged, left out:", 0), 0u)
        << r.warnings[0];
    EXPECT_NE(r.warnings[0].find(c.says), std::string::npos) << r.warnings[0];
  }
}

TEST(SqlCache, ABlobWhoseBytesDoNotFillItsRangeIsDamage) {
  scoped_temp_dir tmp;
  {
    sql_db d(tmp.path() + "/sqldb0");
    d.add(1, "http://host/bad.html", "", {}, 10);
    // The range 0 to 10 matches the body's end, so there is neither gap nor overlap; only the five
    // bytes stored fall short of it.
    d.insert_blob(1, 0, "short", 10);
  }
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.urls.empty());
  EXPECT_EQ(left(r.s, left_out::damaged_entry), 1u);
}

TEST(SqlCache, DoomedResourcesAreGone) {
  scoped_temp_dir tmp;
  {
    sql_db d(tmp.path() + "/sqldb0");
    d.add(1, "http://host/a.html", "gone", {{0, "gone"}}, -1, 1);
    d.add(2, "http://host/a.html", "live", {{0, "live"}});
  }
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok);
  // A doomed resource isn't even counted as an entry, so it is no older copy of the live one
  // either.
  EXPECT_EQ(r.s.entries, 1u);
  EXPECT_EQ(r.bodies, std::vector<std::string>{"live"});
  EXPECT_EQ(left(r.s, left_out::older_copy), 0u);
}

TEST(SqlCache, OtherDatabasesAreSaidAndPassedOver) {
  scoped_temp_dir tmp;
  { sql_db other(tmp.path() + "/sqldb0", false); }
  // The name fits a cache database but the contents are no SQLite file. Only the name is checked
  // in its warning, not the wording.
  testing::write_host_file(tmp.path() + "/sqldb1", std::string(4096, 'x'));
  {
    sql_db d(tmp.path() + "/sqldb2");
    d.add(1, "http://host/a.html", "a", {{0, "a"}});
  }
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.urls, std::vector<std::string>{"http://host/a.html"});
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_NE(r.warnings[0].find("sqldb0: not a database of Chromium's SQL cache"), std::string::npos)
      << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("sqldb1: "), std::string::npos) << r.warnings[1];
}

// Read-only and immutable: the browser's files are left byte for byte as
// they were, with no journal beside them, even when the folder's name needs
// escaping in a URI.
TEST(SqlCache, TheDatabasesAreNeverWritten) {
  scoped_temp_dir tmp;
  // Left unescaped, '?' would begin the URI's query, '#' its fragment and '%' an escape, so the
  // path would be cut short or misread.
  std::string dir = tmp.path() + "/a b?c#d%e";
  std::filesystem::create_directory(dir);
  {
    sql_db d(dir + "/sqldb0");
    d.add(1, "http://host/a.html", "a", {{0, "a"}});
  }
  std::string before = testing::read_host_file(dir + "/sqldb0");
  read_result r = read(dir);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.bodies, std::vector<std::string>{"a"});
  EXPECT_EQ(testing::read_host_file(dir + "/sqldb0"), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"sqldb0"});
}

// A database whose later pages are overwritten: the resources before the
// damage are read, the rest is said and counted, and every count adds up.
TEST(SqlCache, ADamagedDatabaseIsReadUpToTheDamage) {
  scoped_temp_dir tmp;
  {
    sql_db d(tmp.path() + "/sqldb0");
    // SQLite applies a new page size to an existing database only when VACUUM rebuilds it, and
    // VACUUM can't run inside a transaction, so the order matters. Small pages spread the 200
    // resources over many of them, leaving some on either side of the damage.
    d.exec("PRAGMA page_size=512; VACUUM; BEGIN;");
    for (int i = 1; i <= 200; ++i)
      d.add(i, "http://host/p" + std::to_string(i) + ".html", "body", {{0, "body"}});
    d.exec("COMMIT;");
  }
  std::string whole = testing::read_host_file(tmp.path() + "/sqldb0");
  std::string damaged = whole;
  // The second half is replaced by as many 0xff bytes, so the file keeps its size and its first
  // pages.
  damaged.replace(damaged.size() / 2, std::string::npos, damaged.size() - damaged.size() / 2,
                  '\xff');
  testing::write_host_file(tmp.path() + "/sqldb0", damaged);
  read_result r = read(tmp.path());
  ASSERT_TRUE(r.ok);
  std::uint64_t counted = r.s.pages + r.s.images + r.urls.size();
  for (std::uint64_t n : r.s.left) counted += n;
  EXPECT_EQ(counted, r.s.entries);
  // How many resources are lost depends on how the pages are laid out, so only a lower bound is
  // checked, together with the sum above.
  EXPECT_GE(left(r.s, left_out::damaged_entry), 1u);
  ASSERT_FALSE(r.warnings.empty());
}

TEST(SqlCache, UriAndNames) {
  // The slashes stay as they are, since they separate the path's parts; the space, '?', '#' and
  // '%' are escaped.
  EXPECT_EQ(sql_immutable_uri("/a b/c?#%"), "file:/a%20b/c%3F%23%25?immutable=1");
  EXPECT_TRUE(is_sql_database_name("sqldb0"));
  EXPECT_TRUE(is_sql_database_name("sqldb12"));
  // At least one digit must follow the prefix, and nothing may follow the digits, which keeps a
  // journal from being taken for a database.
  EXPECT_FALSE(is_sql_database_name("sqldb"));
  EXPECT_FALSE(is_sql_database_name("sqldb0-journal"));
  EXPECT_FALSE(is_sql_database_name("xsqldb0"));
}

}  // namespace
}  // namespace tarnwick
