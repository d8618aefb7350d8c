#include "intake/names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/memory_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::memory_world;
using testing::test_world;

constexpr const char* out_dir = "C:\\out\\";

// Hands out the next name and creates its file through the file system, as
// a successful copy would.
std::string take_name(run& r, std::string_view page, std::string_view name, std::string_view extn) {
  unique_name(r.host, r.coll.where, r.deferred, r.names, out_dir, page, name, extn);
  EXPECT_EQ(r.names.full_name, out_dir + r.names.short_name);
  out_file f = open_out(r.host.fs, r.names.full_name);
  EXPECT_TRUE(f.is_open()) << r.names.full_name;
  EXPECT_TRUE(f.close());
  return r.names.short_name;
}

struct strinc_case {
  const char* before;
  const char* after;
};

TEST(Strinc, CountsTheFirstEightCharacters) {
  const strinc_case cases[] = {
      {"AAAAAAAA", "AAAAAAAB"},
      {"AAAAAAA0", "AAAAAAA1"},
      {"AAAAAAA9", "AAAAAAA_"},  // '_' follows the digits
      {"AAAAAAA_", "AAAAAAAA"},  // and comes before the letters
      {"AAAAAAAY", "AAAAAAAZ"},
      {"AAAAAAAZ", "AAAAAAB0"},  // carry
      {"AAAAA9ZZ", "AAAAA_00"},  // carry over two places
      {"Z9ZZZZZZ", "Z_000000"},
      {"ZZZZZZZZ", "00000000"},    // a carry past the first place is lost
      {"abcdefgh", "abcdefg0"},    // a lower-case letter restarts at 0, no carry
      {"abcdefgZ", "abcdef00"},    // carried into a lower-case letter: 0, stop
      {"INDEXPAGE", "INDEXPAHE"},  // behind the eighth nothing changes
      {"verylongname", "verylon0name"},
  };
  for (const strinc_case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string s = c.before;
    count_up(s);
    EXPECT_EQ(s, c.after);
  }
}

struct makepath_case {
  const char* dir;
  const char* name;
  const char* extn;
  const char* path;
  const char* sname;
};

TEST(Makepath, CutsBaseToEightAndExtensionToFour) {
  const makepath_case cases[] = {
      {"C:\\out\\", "home", ".htm", "C:\\out\\home.htm", "home.htm"},
      {"C:\\out\\", "INDEXPAGE", ".html", "C:\\out\\INDEXPAG.htm", "INDEXPAG.htm"},
      {"C:\\out\\", "verylongname", ".jpeg", "C:\\out\\verylong.jpe", "verylong.jpe"},
      {"", "x", ".gif", "x.gif", "x.gif"},
      {"c:\\pages", "a", "", "c:\\pagesa", "a"},  // a plain prefix, no separator added
  };
  for (const makepath_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = "stale", sname = "stale";
    make_local_name(path, sname, c.dir, c.name, c.extn);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(sname, c.sname);
  }
}

TEST(ReservedName, TheProgramsOwnFilesInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"temp.htm", true},      {"TEMP.HTM", true},  {"Page.Idx", true},
      {"image.idx", true},     {"IMAGE.IDX", true}, {"temp.html", false},
      {"temp0000.htm", false}, {"page.id", false},  {"image.id", false},
      {"temp", false},         {"", false},
  };
  for (const auto& [name, reserved] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_reserved_name(name), reserved);
  }
}

struct sequence_case {
  const char* name;
  const char* page;
  const char* extn;
  int count;                                          // how many names to hand out
  std::vector<std::pair<int, const char*>> expected;  // position in the sequence, name
};

TEST(UniqueName, HandsOutEachSequenceInOrder) {
  // clang-format off
  const sequence_case cases[] = {
      {"", "/", "", 40,
       {{0, "home.htm"}, {1, "home0000.htm"}, {2, "home0001.htm"}, {10, "home0009.htm"},
        {11, "home000_.htm"}, {12, "home000A.htm"}, {37, "home000Z.htm"}, {38, "home0010.htm"},
        {39, "home0011.htm"}}},
      {"INDEXPAGE", "/x/", ".html", 3, {{0, "INDEXPAG.htm"}, {1, "INDEXPAH.htm"}, {2, "INDEXPAI.htm"}}},
      // verylonG.jpe is verylong.jpe on a DOS disk, so the count passes it.
      {"very-long-name", "/", ".jpeg", 40,
       {{0, "verylong.jpe"}, {1, "verylon0.jpe"}, {2, "verylon1.jpe"}, {17, "verylonF.jpe"},
        {18, "verylonH.jpe"}, {36, "verylonZ.jpe"}, {37, "verylo00.jpe"}, {38, "verylo01.jpe"}}},
      {"search?q=x", "/cgi-bin/", "", 3, {{0, "searchqx.htm"}, {1, "searchq0.htm"}, {2, "searchq1.htm"}}},
      {"", "/a~b/c-d/", "", 3, {{0, "abcd.htm"}, {1, "abcd0000.htm"}, {2, "abcd0001.htm"}}},
      {"ZZZZZZZZ", "/", ".gif", 3, {{0, "ZZZZZZZZ.gif"}, {1, "00000000.gif"}, {2, "00000001.gif"}}},
      {"abcdefgh", "/", ".gif", 3, {{0, "abcdefgh.gif"}, {1, "abcdefg0.gif"}, {2, "abcdefg1.gif"}}},
      // Nothing usable in the name or the page: "home".
      {"~~~", "/", ".gif", 2, {{0, "home.gif"}, {1, "home0000.gif"}}},
      {"", "", "", 1, {{0, "home.htm"}}},
      // The name wins over the page; bytes from 0x80 up are filtered out.
      {"a\xE9z", "/page/", ".png", 2, {{0, "az.png"}, {1, "az000000.png"}}},
      // The program's own files are never handed out.
      {"page", "/", ".idx", 2, {{0, "page0000.idx"}, {1, "page0001.idx"}}},
      {"IMAGE", "/", ".IDX", 1, {{0, "IMAGE000.IDX"}}},
      {"Temp", "/", "", 1, {{0, "Temp0000.htm"}}},
  };
  // clang-format on
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "' page '" + c.page + "' extn '" + c.extn + "'");
    test_world w;
    testing::make_host_dir(w.host("out"));
    std::vector<std::string> got;
    for (int i = 0; i < c.count; ++i) got.push_back(take_name(w.r, c.page, c.name, c.extn));
    for (const auto& [pos, name] : c.expected) {
      ASSERT_LT(pos, static_cast<int>(got.size()));
      EXPECT_EQ(got[static_cast<std::size_t>(pos)], name) << "position " << pos;
    }
  }
}

TEST(UniqueName, ExistingFilesInAnotherCaseAreTaken) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  testing::write_host_file(w.host("out/HOME.HTM"), "x");
  testing::write_host_file(w.host("out/Home0000.htm"), "x");
  testing::write_host_file(w.host("out/LOGO.gif"), "x");
  EXPECT_EQ(take_name(w.r, "/", "", ""), "home0001.htm");
  EXPECT_EQ(take_name(w.r, "/", "logo", ".GIF"), "logo0000.GIF");
  // The directory is what counts, not the lists: the old copy is untouched.
  EXPECT_EQ(testing::read_host_file(w.host("out/HOME.HTM")), "x");
}

// The history and the report lie in directories of their own; while one of
// them is the output directory, its name is the program's there too.
TEST(UniqueName, TheHistoryAndTheReportAreReservedBesideThePages) {
  struct reserve_case {
    const char* label;
    const char* netdir;  // the browser directory
    const char* name;
    const char* extn;
    const char* expected;
  };
  const reserve_case cases[] = {
      {"history, browser directory is the output one", "C:\\out\\", "tarnwick", ".hst",
       "tarnwic0.hst"},
      {"history in capitals, spelled otherwise", "c:\\OUT\\", "TARNWICK", ".HST", "TARNWICL.HST"},
      {"history, browser directory elsewhere", "C:\\net\\", "tarnwick", ".hst", "tarnwick.hst"},
      {"report, output directory is not the current one", "C:\\net\\", "tarnwick", ".rpt",
       "tarnwick.rpt"},
  };
  for (const reserve_case& c : cases) {
    SCOPED_TRACE(c.label);
    memory_world w;
    w.r.coll.where.pagedir = out_dir;
    w.r.coll.where.netdir = c.netdir;
    unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", c.name, c.extn);
    EXPECT_EQ(w.r.names.short_name, c.expected);
  }
  // The report lies in the current directory: reserved when the pages
  // are written there too.
  memory_world w;
  w.r.coll.where.netdir = "C:\\net\\";
  unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, "", "/", "tarnwick", ".rpt");
  EXPECT_EQ(w.r.names.short_name, "tarnwic0.rpt");
  unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, "", "/", "tarnwick", ".hst");
  EXPECT_EQ(w.r.names.short_name, "tarnwick.hst");
}

TEST(UniqueName, DeviceNamesAreTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"con", "con00000.htm"},  {"NUL", "NUL00000.htm"}, {"aux", "aux00000.htm"},
      {"lpt1", "lpt10000.htm"}, {"prn", "prn00000.htm"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    test_world w;
    testing::make_host_dir(w.host("out"));
    unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", name, ".htm");
    EXPECT_EQ(w.r.names.short_name, expected);
  }
}

TEST(UniqueName, NonPlainExtensionIsFreeWithoutAnyProbe) {
  // An extension from a URL can hold anything; a name a DOS file cannot
  // have is never handed to the file system, so it can lead nowhere.
  const char* extns[] = {".h?m", "./..", ".\\ev", ".a:b", ".* x", ". ", ".\xE9", ".a/b"};
  for (const char* extn : extns) {
    SCOPED_TRACE(extn);
    memory_world w;
    w.fs.add(std::string(out_dir) + "x" + std::string(extn).substr(0, 4), "there");
    unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", "x", extn);
    EXPECT_EQ(w.r.names.short_name, "x" + std::string(extn).substr(0, 4));
    EXPECT_TRUE(w.fs.calls.empty()) << w.fs.calls.front();
  }
}

TEST(UniqueName, PlainCandidatesAreProbedByTheirFullPath) {
  memory_world w;
  w.fs.add("C:\\out\\a.gif", "");
  unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", "a", ".gif");
  EXPECT_EQ(w.r.names.full_name, "C:\\out\\a0000000.gif");
  EXPECT_EQ(w.fs.calls, (std::vector<std::string>{"can_open C:\\out\\a.gif",
                                                  "can_open C:\\out\\a0000000.gif"}));
}

struct step {
  const char* name;
  const char* extn;
  bool create;  // false: the copy failed and its file is gone again
};

TEST(UniqueName, ResumedSearchMatchesAFreshSearch) {
  // Sequences that run into each other, that differ only in letter case,
  // and names handed back by a failed copy: at every step the run's answer
  // must be the one a run that never searched before gives.
  // clang-format off
  const step steps[] = {
      {"", "", true},          {"", "", true},          {"home0000", "", true},
      {"", "", true},          {"home0001", "", true},  {"", "", false},
      {"", "", true},          {"", "", true},          {"ABCDEFGH", ".gif", true},
      {"abcdefgh", ".gif", true}, {"ABCDEFGH", ".GIF", true}, {"abcdefgh", ".GIF", true},
      {"abcdefgh", ".gif", false}, {"abcdefgh", ".gif", true}, {"ABCDEFGH", ".gif", true},
      {"x", ".gif", true},     {"x0000000", ".gif", true}, {"x", ".GIF", false},
      {"x", ".gif", true},     {"x", ".gif", true},
  };
  // clang-format on
  test_world w;
  testing::make_host_dir(w.host("out"));
  int i = 0;
  for (const step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + ": " + s.name + s.extn);
    unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", s.name, s.extn);
    std::string resumed = w.r.names.full_name;
    run fresh(w.r.host);
    unique_name(fresh.host, fresh.coll.where, fresh.deferred, fresh.names, out_dir, "/", s.name,
                s.extn);
    EXPECT_EQ(resumed, fresh.names.full_name);
    if (s.create) {
      out_file f = open_out(w.r.host.fs, resumed);
      EXPECT_TRUE(f.close());
    }
  }
}

#ifndef TARNWICK_REFERENCE_BUILD
TEST(UniqueName, ResumesAtTheLastNameHandedOut) {
  memory_world w;
  for (int i = 0; i < 50; ++i) {
    unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", "", "");
    w.fs.add(w.r.names.full_name, "");
  }
  w.fs.calls.clear();
  unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", "", "");
  // The fiftieth name was home001A (counter 48 = "1" and the eleventh
  // digit, 'A'); it is tested again, then the next: not fifty probes again.
  EXPECT_EQ(w.fs.calls, (std::vector<std::string>{"can_open C:\\out\\home001A.htm",
                                                  "can_open C:\\out\\home001B.htm"}));
}
#endif

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Bases whose sequences run into one another: a base ending in lower-case
// letters turns into digits at its first step, so "searchqa" to "searchql"
// all go on along "searchq0", "searchq1", ...; the upper-case and the short
// spellings meet them too.
TEST(UniqueName, SequencesThatMeetHandOutWhatAFreshSearchWould) {
  const std::vector<std::string> bases = {"searchqa", "searchqb", "searchqc", "searchqd",
                                          "searchqe", "searchqf", "SEARCHQA", "searchq",
                                          "search",   "Searchqz"};
  memory_world w;
  std::size_t probes_last_round = 0;
  for (int round = 0; round < 40; ++round) {
    for (const std::string& base : bases) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + base);
      w.fs.calls.clear();
      unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", base, ".htm");
      if (round == 39) probes_last_round += w.fs.calls.size();
      run fresh(w.r.host);
      unique_name(fresh.host, fresh.coll.where, fresh.deferred, fresh.names, out_dir, "/", base,
                  ".htm");
      ASSERT_EQ(w.r.names.full_name, fresh.names.full_name);
      w.fs.add(w.r.names.full_name, "");
    }
  }
  // Each name costs a few probes, not a walk past every name the other
  // sequences took since this one's last.
  EXPECT_LE(probes_last_round, 3 * bases.size());
}

// A directory numbers only so many extensions for its skips; names with
// the ones after that, in both letter cases and beside numbered ones, are
// still the ones a fresh search hands out.
TEST(UniqueName, ExtensionsPastTheNumberedOnesHandOutWhatAFreshSearchWould) {
  memory_world w;
  const std::size_t count = name_skips::most_extensions + 8;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string extn = "." + std::to_string(i);
      if (round == 1) extn = ".x" + std::to_string(i % 10);
      if (round == 2 && i % 2 == 0) extn[1] = 'q';
      SCOPED_TRACE("round " + std::to_string(round) + ", " + extn);
      unique_name(w.r.host, w.r.coll.where, w.r.deferred, w.r.names, out_dir, "/", "pagez", extn);
      run fresh(w.r.host);
      unique_name(fresh.host, fresh.coll.where, fresh.deferred, fresh.names, out_dir, "/", "pagez",
                  extn);
      ASSERT_EQ(w.r.names.full_name, fresh.names.full_name);
      w.fs.add(w.r.names.full_name, "");
    }
  }
}

}  // namespace
}  // namespace tarnwick
