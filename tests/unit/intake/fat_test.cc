#include "intake/fat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "intake/deferred_copies.h"
#include "store/entry.h"
#include "store/optimisations.h"
#include "support/failing_fs.h"
#include "support/memory_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::test_world;

const std::string header = "MCOM-Cache-file-allocation-table-format-1";

// A table line: three unused words, the cached file, the URL, the type.
std::string fat_line(const std::string& cached, const std::string& url, const std::string& type) {
  // The closing 9 is a seventh word, so the type ends at a blank and not at the line end.
  return "1 2 3 C:\\cache\\" + cached + " " + url + " " + type + " 9\r\n";
}

// "filename site page name extn ref" of every entry of a list.
std::vector<std::string> list_of(const entry* e) {
  // A null list gives no rows. Empty fields still leave their separating blanks: an entry without
  // name, extension and ref ends in three blanks after its page, one with only the ref empty ends
  // in one.
  std::vector<std::string> rows;
  for (; e; e = e->next)
    rows.push_back(std::string(e->filename) + " " + std::string(e->site) + " " +
                   std::string(e->page) + " " + std::string(e->name) + " " + std::string(e->extn) +
                   " " + std::string(e->ref));
  return rows;
}

// A world with an output directory and a cache whose table holds `table`
// and whose cached files are `cached` (name -> content).
struct intake_world : test_world {
  intake_world(const std::string& table,
               const std::vector<std::pair<std::string, std::string>>& cached) {
    testing::make_host_dir(host("out"));
    testing::make_host_dir(host("cache"));
    testing::write_host_file(host("cache/fat"), table);
    for (const auto& [name, bytes] : cached) testing::write_host_file(host("cache/" + name), bytes);
    r.coll.where.pagedir = "C:\\out\\";
    r.coll.where.fatindex = "C:\\cache\\fat";
  }

  // The steps of a run from the table on: open, first read, and the loop
  // when there is a current entry. False when the run stops or ends.
  bool take_table() {
    if (open_table_file(r.host, r.coll.where, r.table) == flow::stop) return false;
    read_table_entry(r.host, r.coll.entries, r.table);
    if (r.table.current.type.empty()) return false;
    take_into(r);
    return true;
  }
};

TEST(OpenFat, MissingTableStopsTheRun) {
  test_world w;
  w.r.coll.where.fatindex = "C:\\cache\\fat";
  EXPECT_EQ(open_table_file(w.r.host, w.r.coll.where, w.r.table), flow::stop);
  EXPECT_EQ(w.out_text(), "Cannot find FAT: C:\\cache\\fat\n");
}

struct header_case {
  const char* what;
  std::string table;
  bool accepted;
};

TEST(OpenFat, TestsTheHeaderLineExactly) {
  const header_case cases[] = {
      {"exact", header + "\r\n", true},
      {"after blank lines", "\r\n\n\r" + header + "\n", true},
      {"without a line end", header, true},
      {"trailing space", header + " \r\n", false},
      {"other letter case", "mcom-cache-file-allocation-table-format-1\r\n", false},
      {"trailing tab", header + "\t\r\n", false},
      {"empty table", "", false},
      {"an entry line first", fat_line("M1", "http://h/a.htm", "text/html") + header + "\r\n",
       false},
      {"a different version", "MCOM-Cache-file-allocation-table-format-2\r\n", false},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    intake_world w(c.table, {});
    if (c.accepted) {
      EXPECT_EQ(open_table_file(w.r.host, w.r.coll.where, w.r.table), flow::go_on);
      EXPECT_EQ(w.out_text(), "opening FAT\n");
      EXPECT_TRUE(w.r.table.file.is_open());
    } else {
      EXPECT_EQ(open_table_file(w.r.host, w.r.coll.where, w.r.table), flow::stop);
      EXPECT_EQ(w.out_text(), "opening FAT\nFAT header line not present\n");
      EXPECT_FALSE(w.r.table.file.is_open());
    }
  }
}

TEST(ReadFat, TakesWordsFourToSixAndSplitsTheUrl) {
  intake_world w(
      header + "\r\n\r\n  a\tb c C:\\cache\\M1\thttp://h:80/d/x.gif#r   image/gif more\r\n",
      {{"M1", "GIF"}});
  ASSERT_EQ(open_table_file(w.r.host, w.r.coll.where, w.r.table), flow::go_on);
  read_table_entry(w.r.host, w.r.coll.entries, w.r.table);
  const table_entry& c = w.r.table.current;
  EXPECT_EQ(c.cached_file, "C:\\cache\\M1");
  EXPECT_EQ(c.url, "http://h:80/d/x.gif#r");
  EXPECT_EQ(c.type, "image/gif");
  EXPECT_EQ(c.site, "http://h");
  EXPECT_EQ(c.page, "/d/");
  EXPECT_EQ(c.name, "x");
  EXPECT_EQ(c.extn, ".gif");
  EXPECT_EQ(c.ref, "#r");
  read_table_entry(w.r.host, w.r.coll.entries, w.r.table);
  EXPECT_EQ(c.type, "");
}

struct no_entry_case {
  const char* what;
  std::string lines;  // behind the header
};

TEST(ReadFat, NoCurrentEntry) {
  const no_entry_case cases[] = {
      {"header only", ""},
      {"blank lines only", "\r\n\r\n\n"},
      {"fewer than six words", "1 2 3 C:\\cache\\M1 http://h/a.htm\r\n"},
      {"cached file missing", "1 2 3 C:\\cache\\GONE http://h/a.htm text/html\r\n"},
      {"last line without a line end", "1 2 3 C:\\cache\\M1 http://h/a.htm text/html"},
  };
  for (const no_entry_case& c : cases) {
    SCOPED_TRACE(c.what);
    intake_world w(header + "\r\n" + c.lines, {{"M1", "page"}});
    EXPECT_FALSE(w.take_table());
    EXPECT_EQ(w.r.table.current.type, "");
    EXPECT_FALSE(testing::host_file_exists(w.host("tarnwick.rpt")));
    EXPECT_EQ(w.out_text(), "opening FAT\n");
  }
}

struct type_case {
  const char* type;
  bool page;
  bool image;
};

TEST(RunIntake, TheTypeDecidesPageImageOrNeither) {
  // clang-format off
  const type_case cases[] = {
      {"text/html", true, false},    {"TEXT/plain", true, false}, {"textual", true, false},
      {"image/gif", false, true},    {"Image/JPEG", false, true}, {"IMAGE", false, true},
      {"application/octet-stream", false, false}, {"imag", false, false},
      {"tex", false, false},         {"x-text/html", false, false},
  };
  // clang-format on
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.type);
    intake_world w(header + "\r\n" + fat_line("M1", "http://h/d/a.htm", c.type), {{"M1", "bytes"}});
    ASSERT_TRUE(w.take_table());
    bool taken = c.page || c.image;
    EXPECT_EQ(w.r.coll.entries.first_page != nullptr, c.page);
    EXPECT_EQ(w.r.coll.entries.first_image != nullptr, c.image);
    EXPECT_EQ(w.out_text(), taken ? "opening FAT\nC:\\out\\a.htm\n" : "opening FAT\n");
    // An image is copied at once; a page's copy waits for the page pass,
    // its name taken meanwhile.
    EXPECT_EQ(testing::host_file_exists(w.host("out/a.htm")), c.image);
    EXPECT_EQ(is_deferred(w.r.deferred, w.r.coll.where.pagedir, "C:\\out\\", "A.HTM"), c.page);
    EXPECT_EQ(w.r.collected_any, taken ? 1 : 0);
    // The report is created whenever the loop runs.
    EXPECT_TRUE(testing::host_file_exists(w.host("tarnwick.rpt")));
  }
}

TEST(RunIntake, TakesNewEntriesInTableOrder) {
  std::string table = header + "\r\n" + fat_line("M1", "http://h/index.html#top", "text/html") +
                      "\r\n" + fat_line("M2", "http://h/img/logo.gif", "image/gif") +
                      fat_line("M3", "http://H/INDEX.HTML", "text/html") +       // known page
                      fat_line("M4", "http://h/img/logo.jpg", "image/jpeg") +    // same key
                      fat_line("M5", "http://h/img/logo.gif", "text/html") +     // known image
                      fat_line("M6", "http://h/other/index.htm", "text/html") +  // name taken
                      fat_line("M7", "http://h/a.pdf", "application/pdf") +
                      fat_line("M8", "http://h/", "text/html");
  intake_world w(table, {{"M1", "one"},
                         {"M2", "two"},
                         {"M3", "three"},
                         {"M4", "four"},
                         {"M5", "five"},
                         {"M6", "six"},
                         {"M7", "seven"},
                         {"M8", "eight"}});
  ASSERT_TRUE(w.take_table());
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"index.htm http://h / index .html ",
                                      "index000.htm http://h /other/ index .htm ",
                                      "home.htm http://h /   "}));
  EXPECT_EQ(list_of(w.r.coll.entries.first_image),
            (std::vector<std::string>{"logo.gif http://h /img/ logo .gif "}));
  EXPECT_EQ(w.out_text(),
            "opening FAT\nC:\\out\\index.htm\nC:\\out\\logo.gif\nC:\\out\\index000.htm\n"
            "C:\\out\\home.htm\n");
  // The pages' names were taken while their copies waited: the second
  // index page got the next name.
  EXPECT_EQ(testing::list_host_dir(w.host("out")), (std::vector<std::string>{"logo.gif"}));
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);
  EXPECT_EQ(testing::read_host_file(w.host("out/index.htm")), "one");
  EXPECT_EQ(testing::read_host_file(w.host("out/logo.gif")), "two");
  EXPECT_EQ(testing::read_host_file(w.host("out/index000.htm")), "six");
  EXPECT_EQ(testing::read_host_file(w.host("out/home.htm")), "eight");
  EXPECT_EQ(testing::list_host_dir(w.host("out")),
            (std::vector<std::string>{"home.htm", "index.htm", "index000.htm", "logo.gif"}));
  EXPECT_FALSE(w.r.table.file.is_open());
  EXPECT_EQ(w.err_text(), "");
}

TEST(RunIntake, KnownEntriesFromTheIndexesAreNotTakenAgain) {
  intake_world w(header + "\r\n" + fat_line("M1", "http://h/a.gif", "text/html") +
                     fat_line("M2", "http://h/p.htm", "image/gif") +
                     fat_line("M3", "http://h/p.htm", "text/html"),
                 {{"M1", "1"}, {"M2", "2"}, {"M3", "3"}});
  define_image(w.r.coll.entries, "a.gif", "http://h", "/", "a", ".gif");
  define_page(w.r.coll.entries, "p.htm", "http://h", "/", "p", ".htm", "");
  ASSERT_TRUE(w.take_table());
  // A known image is no new page; a known page is no image yet.
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"p.htm http://h / p .htm "}));
  EXPECT_EQ(list_of(w.r.coll.entries.first_image),
            (std::vector<std::string>{"a.gif http://h / a .gif ", "p.htm http://h / p .htm "}));
  // Only the directory decides what is taken: nothing is on disk, so the
  // image gets p.htm although the known page's entry names it too.
  EXPECT_EQ(w.out_text(), "opening FAT\nC:\\out\\p.htm\n");
}

TEST(RunIntake, MissingCachedFileEndsTheIntake) {
  std::string table = header + "\r\n";
  for (int i = 1; i <= 5; ++i)
    table +=
        fat_line("M" + std::to_string(i), "http://h/p" + std::to_string(i) + ".htm", "text/html");
  intake_world w(table, {{"M1", "1"}, {"M2", "2"}, {"M4", "4"}, {"M5", "5"}});
  ASSERT_TRUE(w.take_table());
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"p1.htm http://h / p1 .htm ", "p2.htm http://h / p2 .htm "}));
  EXPECT_EQ(w.out_text(), "opening FAT\nC:\\out\\p1.htm\nC:\\out\\p2.htm\n");
  EXPECT_EQ(w.r.collected_any, 1);
}

TEST(RunIntake, EmptiesAnOldReport) {
  intake_world w(header + "\r\n" + fat_line("M1", "http://h/a.htm", "text/html"), {{"M1", "x"}});
  testing::write_host_file(w.host("tarnwick.rpt"), "old report\r\n");
  ASSERT_TRUE(w.take_table());
  EXPECT_TRUE(w.r.report.is_open());
  // Closed before it is read back, so that anything still buffered would show up in the file.
  EXPECT_TRUE(w.r.report.close());
  EXPECT_EQ(testing::read_host_file(w.host("tarnwick.rpt")), "");
}

TEST(RunIntake, NameADosFileCannotHaveCreatesNothing) {
  // The extension comes from the URL as it stands: "./et" here. Nothing may
  // be created anywhere for it, inside the output directory or outside.
  intake_world w(header + "\r\n" + fat_line("M1", "http://h/x.y/../../../etc/passwd", "text/html") +
                     fat_line("M2", "http://h/q.h?m", "image/gif"),
                 {{"M1", "1"}, {"M2", "2"}});
  ASSERT_TRUE(w.take_table());
  ASSERT_NE(w.r.coll.entries.first_page, nullptr);
  EXPECT_EQ(w.r.coll.entries.first_page->filename, "xy./et");
  ASSERT_NE(w.r.coll.entries.first_image, nullptr);
  EXPECT_EQ(w.r.coll.entries.first_image->filename, "q.h?m");
  EXPECT_EQ(w.out_text(), "opening FAT\nC:\\out\\xy./et\nC:\\out\\q.h?m\n");
  EXPECT_EQ(w.r.collected_any, 1);
  EXPECT_TRUE(testing::list_host_dir(w.host("out")).empty());
  EXPECT_EQ(testing::list_host_dir(w.dir.path()),
            (std::vector<std::string>{"cache", "out", "tarnwick.rpt"}));
  EXPECT_EQ(w.err_text(), "");
}

TEST(RunIntake, OutputDirectoryThatCannotBeWrittenKeepsNoEntry) {
  intake_world w(header + "\r\n" + fat_line("M1", "http://h/a.htm", "text/html") +
                     fat_line("M2", "http://h/b.gif", "image/gif"),
                 {{"M1", "1"}, {"M2", "2"}});
  w.r.coll.where.pagedir = "C:\\missing\\";
  ASSERT_TRUE(w.take_table());
  // Listed, not kept: an index naming a copy that is not there would stop
  // every later run from collecting it. The image's copy fails at once,
  // the page's when its deferred copy is made.
  EXPECT_EQ(w.r.coll.entries.first_image, nullptr);
  EXPECT_EQ(w.out_text(), "opening FAT\nC:\\missing\\a.htm\nC:\\missing\\b.gif\n");
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\missing\\b.gif could not be written; it is left for a later run\n");
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);
  EXPECT_EQ(w.r.coll.entries.first_page, nullptr);
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\missing\\b.gif could not be written; it is left for a later run\n"
            "tarnwick: C:\\missing\\a.htm could not be written; it is left for a later run\n");
}

TEST(RunIntake, CopyBrokenOffPartWayKeepsNoEntry) {
  testing::memory_world w;
  w.fs.add("C:\\cache\\fat", header + "\r\n" + fat_line("M1", "http://h/a.htm", "text/html") +
                                 fat_line("M2", "http://h/b.htm", "text/html"));
  w.fs.add("C:\\cache\\M1", std::string(40000, 'a'));
  w.fs.add("C:\\cache\\M2", "b");
  w.fs.write_error_after = 20000;
  w.r.coll.where.pagedir = "C:\\out\\";
  w.r.coll.where.fatindex = "C:\\cache\\fat";
  ASSERT_EQ(open_table_file(w.r.host, w.r.coll.where, w.r.table), flow::go_on);
  read_table_entry(w.r.host, w.r.coll.entries, w.r.table);
  take_into(w.r);
  // The first page goes from the middle of the list, the second stays.
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"b.htm http://h / b .htm "}));
  EXPECT_EQ(w.r.coll.entries.page_tail, w.r.coll.entries.first_page);
  EXPECT_EQ(find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "a.htm"), nullptr);
  EXPECT_FALSE(w.fs.has("C:\\out\\a.htm"));
  EXPECT_EQ(w.fs.content("C:\\out\\b.htm"), "b");
  EXPECT_EQ(w.err_text(),
            "tarnwick: copy to C:\\out\\a.htm failed; the partial copy was removed\n"
            "tarnwick: C:\\out\\a.htm could not be written; it is left for a later run\n");
}

// The option table as the switch recognition leaves it for `args`.
void set_switches(options& opt, const std::vector<std::string>& args) {
  opt.args = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() >= 2 && args[i][0] == '/') {
      char letter = static_cast<char>(args[i][1] & ~0x20);
      if (letter >= 'A' && letter <= 'Z') {
        opt.flags[letter - 'A'] = 1;
        opt.switch_positions[letter - 'A'] = static_cast<std::int8_t>(i + 1);
      }
    }
  }
}

struct manual_case {
  std::vector<std::string> args;
  bool taken;
  const char* cname;
  const char* url;
  const char* type;
  std::string printed;  // when not taken
};

TEST(ManualEntry, NeedsThreeArgumentsBehindTheSwitchAndAFileThatCanBeRead) {
  const std::string usage = "ADD MANUAL CACHE ENTRY\nusage: tarnwick /f filename url image|text\n";
  const manual_case cases[] = {
      {{"/f", "file", "http://h/a.htm", "text"}, true, "file", "http://h/a.htm", "text", ""},
      {{"x", "/F", "f", "u", "image", "extra"}, true, "f", "u", "image", ""},
      // A switch is taken as the file name, and names none here.
      {{"/f", "/a", "/b", "/c"}, false, "", "", "", "cannot read /a\n"},
      {{"/f", "nothing", "http://h/a.htm", "text"}, false, "", "", "", "cannot read nothing\n"},
      // The arguments in another order: the URL names no file.
      {{"/f", "http://h/a.htm", "file", "text"}, false, "", "", "", "cannot read http://h/a.htm\n"},
      {{"/f"}, false, "", "", "", usage},
      {{"/f", "file", "url"}, false, "", "", "", usage},
      {{"a", "b", "c", "/f"}, false, "", "", "", usage},
      {{"/f", "a", "b", "c", "/f"}, false, "", "", "", usage},  // the last /f counts
  };
  for (const manual_case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    test_world w;
    testing::write_host_file(w.host("file"), "page");
    testing::write_host_file(w.host("f"), "image");
    set_switches(w.r.opt, c.args);
    if (c.taken) {
      ASSERT_EQ(take_manual_entry(w.r.host, w.r.opt, w.r.table), flow::go_on);
      EXPECT_EQ(w.r.table.current.cached_file, c.cname);
      EXPECT_EQ(w.r.table.current.url, c.url);
      EXPECT_EQ(w.r.table.current.type, c.type);
      EXPECT_EQ(w.out_text(), "");
    } else {
      EXPECT_EQ(take_manual_entry(w.r.host, w.r.opt, w.r.table), flow::stop);
      EXPECT_EQ(w.out_text(), c.printed);
      EXPECT_EQ(w.r.table.current.type, "") << "no current entry";
    }
  }
}

// A cached file that passed the intake's check but cannot be opened for
// its copy (removed meanwhile, refused) is a failed copy: its entry comes
// off the list, so no index lists it and a later run collects it. The copy
// of an image is made at once, a page's by the page pass.
// Turns one optimisation off for as long as it lives.
struct without_optimisation {
  bool& flag;
  bool was;
  explicit without_optimisation(bool& f) : flag(f), was(f) { flag = false; }
  ~without_optimisation() { flag = was; }
  without_optimisation(const without_optimisation&) = delete;
  without_optimisation& operator=(const without_optimisation&) = delete;
};

TEST(Intake, ACachedFileThatCannotBeOpenedAfterItsCheckIsAFailedCopy) {
  struct late_case {
    const char* label;
    const char* url;
    const char* type;
    bool page;
    bool open_once;
    bool copied;  // the copy read the file the check opened
  };
  const late_case cases[] = {
      {"an image, tested and then opened", "http://h/x.gif", "image/gif", false, false, false},
      {"a page, tested and then opened", "http://h/x.html", "text/html", true, false, false},
      {"an image, copied from the check's open", "http://h/x.gif", "image/gif", false, true, true},
      // A page's file is tested, and opened by the page pass.
      {"a page, opened by the page pass", "http://h/x.html", "text/html", true, true, false},
  };
  for (const late_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<without_optimisation> off;
    if (!c.open_once) off.emplace(detail::active_optimisations.open_once);
    ASSERT_EQ(optimised().open_once, c.open_once);
    intake_world w(header + "\r\n" + fat_line("GONE", c.url, c.type) +
                       fat_line("KEPT", "http://h/y.gif", "image/gif"),
                   {{"GONE", "gone"}, {"KEPT", "kept"}});
    testing::failing_fs fs(*w.fs);
    fs.only = "GONE";
    fs.refuse_read = true;
    // A new image is opened once; a page only tested, its copy waits.
    fs.reads_before_refusal = c.open_once && !c.page ? 1 : 0;
    run r(platform{fs, w.screen, w.out, w.err});
    r.coll.where = w.r.coll.where;
    ASSERT_EQ(open_table_file(r.host, r.coll.where, r.table), flow::go_on);
    read_table_entry(r.host, r.coll.entries, r.table);
    ASSERT_FALSE(r.table.current.type.empty()) << "the check passed";
    take_into(r);
    (void)make_deferred_copies(r.host, r.coll, r.deferred);
    if (c.copied) {
      EXPECT_EQ(list_of(r.coll.entries.first_image).size(), 2u);
      EXPECT_EQ(testing::read_host_file(w.host("out/x.gif")), "gone");
      EXPECT_EQ(w.err_text(), "");
      continue;
    }
    EXPECT_EQ(list_of(c.page ? r.coll.entries.first_page : r.coll.entries.first_image).size(),
              c.page ? 0u : 1u);
    EXPECT_EQ(list_of(r.coll.entries.first_image).back(), "y.gif http://h / y .gif ");
    EXPECT_FALSE(testing::host_file_exists(w.host(c.page ? "out/x.htm" : "out/x.gif")));
    EXPECT_EQ(testing::read_host_file(w.host("out/y.gif")), "kept");
    EXPECT_NE(w.err_text().find("could not be written; it is left for a later run"),
              std::string::npos)
        << w.err_text();
  }
}

TEST(ManualEntry, TakenOnceWithoutTheTable) {
  intake_world w("not a table", {{"page.bin", "<html>"}});
  set_switches(w.r.opt, {"/f", "C:\\cache\\page.bin", "http://h/d/page.html#x", "text"});
  ASSERT_EQ(take_manual_entry(w.r.host, w.r.opt, w.r.table), flow::go_on);
  take_into(w.r);
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"page.htm http://h /d/ page .html "}));
  EXPECT_EQ(w.out_text(), "C:\\out\\page.htm\n");
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);
  EXPECT_EQ(testing::read_host_file(w.host("out/page.htm")), "<html>");
  EXPECT_FALSE(w.r.table.file.is_open());
  EXPECT_EQ(w.r.table.current.type, "");
}

TEST(ManualEntry, AFileGoneAfterItsCheckIsAFailedCopy) {
  // Found readable when the entry was taken, gone by its copy: the entry
  // comes off the list again, as a table entry's does. With open_once the
  // check was the open, and the copy reads the file it holds.
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "opened once" : "tested, then opened");
    std::optional<without_optimisation> off;
    if (!once) off.emplace(detail::active_optimisations.open_once);
    intake_world w("", {{"x.gif", "GIF"}});
    set_switches(w.r.opt, {"/f", "C:\\cache\\x.gif", "http://h/x.gif", "image/gif"});
    ASSERT_EQ(take_manual_entry(w.r.host, w.r.opt, w.r.table), flow::go_on);
    std::remove(w.host("cache/x.gif").c_str());
    take_into(w.r);
    EXPECT_EQ(w.out_text(), "C:\\out\\x.gif\n");
    if (once) {
      EXPECT_EQ(list_of(w.r.coll.entries.first_image).size(), 1u);
      EXPECT_EQ(testing::read_host_file(w.host("out/x.gif")), "GIF");
      EXPECT_EQ(w.err_text(), "");
      continue;
    }
    EXPECT_EQ(w.r.coll.entries.first_image, nullptr);
    EXPECT_FALSE(testing::host_file_exists(w.host("out/x.gif")));
    EXPECT_NE(w.err_text().find("left for a later run"), std::string::npos) << w.err_text();
  }
}

TEST(ManualEntry, OtherTypeTakesNothingButCreatesTheReport) {
  intake_world w("", {{"f", "x"}});
  set_switches(w.r.opt, {"/f", "C:\\cache\\f", "http://h/x.zip", "application"});
  ASSERT_EQ(take_manual_entry(w.r.host, w.r.opt, w.r.table), flow::go_on);
  take_into(w.r);
  EXPECT_EQ(w.r.coll.entries.first_page, nullptr);
  EXPECT_EQ(w.r.coll.entries.first_image, nullptr);
  EXPECT_EQ(w.r.collected_any, 0);
  EXPECT_EQ(w.out_text(), "");
  EXPECT_TRUE(testing::host_file_exists(w.host("tarnwick.rpt")));
}

}  // namespace
}  // namespace tarnwick
