#include "driver/sequence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/help.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::host_file_exists;
using testing::list_host_dir;
using testing::make_host_dir;
using testing::test_world;
using testing::write_host_file;

const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";
const std::string one_entry = header + "1 2 3 C:\\net\\cache\\M1 http://host/a.htm text/html 9\r\n";

std::string help_text() {
  std::string bytes;
  out_file out(string_sink(bytes));
  help(out);
  (void)out.close();
  return bytes;
}

struct stop_case {
  const char* name;
  std::vector<std::string> args;
  bool config;
  std::optional<std::string> fat;  // the table, when there is one
  std::string printed;
  bool banner;
};

// Runs that stop (or end) before the intake: what they print, and that
// they create, copy and write nothing.
TEST(RunSequence, StopsAndEndsBeforeTheIntakeWriteNothing) {
  const std::string list_usage = "DIRECTORY OF CACHE ENTRIES\nusage: tarnwick /d url\n";
  const std::string copy_usage = "COPY CACHE ENTRIES\nusage: tarnwick /c url path\n";
  const std::string manual_usage =
      "ADD MANUAL CACHE ENTRY\nusage: tarnwick /f filename url image|text\n";
  // clang-format off
  const stop_case cases[] = {
      {"help", {"/H"}, true, one_entry, help_text(), false},
      {"help wins over everything", {"/g", "/d", "*", "/help"}, false, std::nullopt, help_text(),
       false},
      {"no configuration", {"/d"}, false, one_entry, "cannot find tarnwick.cfg\n", true},
      {"d usage after the configuration", {"/d"}, true, one_entry, list_usage, true},
      {"d behind an argument", {"x", "/d"}, true, one_entry, list_usage, true},
      {"c wins over d", {"/d", "*", "/c", "x"}, true, one_entry, copy_usage, true},
      {"d with an empty collection", {"/d", "*"}, true, one_entry, "", true},
      {"d wins over f and g", {"/g", "/f", "a", "/d", "*"}, true, one_entry, "", true},
      {"f given twice", {"/f", "a", "b", "c", "/f"}, true, one_entry, manual_usage, true},
      {"f usage before the fault screen", {"/g", "/f", "a", "b"}, true, one_entry, manual_usage,
       true},
      {"no table before the fault screen", {"/g"}, true, std::nullopt, "Cannot find FAT: C:\\net\\cache\\fat\n", true},
      {"wrong header before the fault screen", {"/g"}, true, "MCOM\r\n",
       "opening FAT\nFAT header line not present\n", true},
      {"fault screen without a terminal", {"/g"}, true, one_entry, "opening FAT\n", true},
      {"empty table ends the run, even with a", {"/a"}, true, header, "opening FAT\n", true},
      {"no switch in /?", {"/?"}, true, header, "opening FAT\n", true},
  };
  // clang-format on
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_world w;
    w.console.is_terminal = false;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("net/cache"));
    if (c.config)
      write_host_file(w.host("tarnwick.cfg"), "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n");
    if (c.fat) write_host_file(w.host("net/cache/fat"), *c.fat);
    write_host_file(w.host("net/cache/M1"), "<html>cached</html>");
    const std::vector<std::string> before = list_host_dir(w.dir.path());

    w.r.opt.args = c.args;
    run_sequence(w.r.host, w.r.opt, w.r.page_threads);

    EXPECT_EQ(w.out_text(), c.printed);
    EXPECT_EQ(w.console.texts.find("Tarnwick internet utility V0.21") != std::string::npos,
              c.banner);
    EXPECT_EQ(w.console.keys_read, 0u);
    EXPECT_EQ(list_host_dir(w.dir.path()), before);  // no report
    EXPECT_TRUE(list_host_dir(w.host("out")).empty());
    EXPECT_FALSE(host_file_exists(w.host("net/tarnwick.hst")));
  }
}

struct dash_case {
  const char* name;
  std::vector<std::string> args;
  bool dash_options;  // the host takes them
  std::string printed;
  bool banner;
};

// The options a POSIX user tries first stop the run before anything is
// read; where the host takes none (Windows), they are arguments like any.
TEST(RunSequence, DashOptionsAreAnsweredBeforeAnythingIsRead) {
  const std::string unknown =
      "; usage: tarnwick [/a] [/l] [/p] | /f file url type | /d url | /c url path | /g | /h\n";
  // clang-format off
  const dash_case cases[] = {
      {"--help", {"--help"}, true, help_text(), false},
      {"-h", {"-h"}, true, help_text(), false},
      {"--help behind other arguments", {"/d", "*", "--bogus", "--help"}, true, help_text(), false},
      {"--version", {"--version"}, true, "tarnwick " TARNWICK_VERSION "\n", false},
      {"--version behind a switch", {"/a", "--version", "--bogus"}, true,
       "tarnwick " TARNWICK_VERSION "\n", false},
      {"another -- option", {"--bogus"}, true, "unknown option --bogus" + unknown, false},
      {"the first -- option decides", {"/a", "--all", "--version"}, true,
       "unknown option --all" + unknown, false},
      {"a lone --", {"--"}, true, "unknown option --" + unknown, false},
      {"/h still wins", {"--bogus", "/h"}, true, help_text(), false},
      {"-x is an argument", {"-x", "/d", "*"}, true, "", true},
      {"no dash options on this host: --help", {"--help", "/d", "*"}, false, "", true},
      {"no dash options on this host: -h", {"-h", "/d", "*"}, false, "", true},
      {"no dash options on this host: --version", {"--version", "/d", "*"}, false, "", true},
      {"a lone --version on any host", {"--version"}, false, "tarnwick " TARNWICK_VERSION "\n",
       false},
  };
  // clang-format on
  for (const dash_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_world w;
    w.console.is_terminal = false;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("net/cache"));
    write_host_file(w.host("tarnwick.cfg"), "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n");
    write_host_file(w.host("net/cache/fat"), one_entry);
    write_host_file(w.host("net/cache/M1"), "<html>cached</html>");
    const std::vector<std::string> before = list_host_dir(w.dir.path());

    w.r.opt.args = c.args;
    w.r.opt.dash_options = c.dash_options;
    run_sequence(w.r.host, w.r.opt, w.r.page_threads);

    EXPECT_EQ(w.out_text(), c.printed);
    EXPECT_EQ(w.console.texts.find("Tarnwick internet utility V0.21") != std::string::npos,
              c.banner);
    EXPECT_EQ(list_host_dir(w.dir.path()), before);
    EXPECT_TRUE(list_host_dir(w.host("out")).empty());
    EXPECT_FALSE(host_file_exists(w.host("net/tarnwick.hst")));
  }
}

TEST(RunSequence, FaultScreenWaitsForTheKeyThenLeavesTheScreenBlankGreyOnBlue) {
  test_world w;
  w.console.keys = {'k'};
  make_host_dir(w.host("out"));
  make_host_dir(w.host("net/cache"));
  write_host_file(w.host("tarnwick.cfg"), "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n");
  write_host_file(w.host("net/cache/M1"), "<html>cached</html>");
  w.r.opt.args = {"/g", "/f", "C:\\net\\cache\\M1", "http://host/a.htm", "text/html"};
  run_sequence(w.r.host, w.r.opt, w.r.page_threads);

  EXPECT_EQ(w.out_text(), "");
  EXPECT_EQ(w.console.keys_read, 1u);
  EXPECT_NE(w.console.texts.find("Press any key to attempt to resume"), std::string::npos);
  for (const auto& row : w.screen.cells)
    for (const screen_cell& cell : row) {
      ASSERT_EQ(cell.ch, ' ');
      ASSERT_EQ(cell.fg, 7);
      ASSERT_EQ(cell.bg, 1);
    }
  EXPECT_EQ(w.screen.cursor_x, 1);
  EXPECT_EQ(w.screen.cursor_y, 1);
  // The manual entry was taken but not added: no copy, no index.
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
  EXPECT_FALSE(host_file_exists(w.host("tarnwick.rpt")));
}

TEST(RunSequence, ATableEntryIsCollectedAndEveryFileWritten) {
  for (std::size_t threads : {1u, 4u}) {  // of the page pass
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("net/cache"));
    write_host_file(w.host("tarnwick.cfg"), "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n");
    write_host_file(w.host("net/cache/fat"), one_entry);
    write_host_file(w.host("net/cache/M1"), "<html>cached</html>");
    w.r.page_threads = threads;
    run_sequence(w.r.host, w.r.opt, w.r.page_threads);

    const std::string out = w.out_text();
    EXPECT_EQ(out.rfind("opening FAT\nC:\\out\\a.htm\n", 0), 0u) << out;
    EXPECT_NE(out.find("writing orphans\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Nothing has changed"), std::string::npos) << out;
    EXPECT_TRUE(host_file_exists(w.host("out/a.htm")));
    EXPECT_TRUE(host_file_exists(w.host("out/page.idx")));
    EXPECT_TRUE(host_file_exists(w.host("tarnwick.rpt")));
    EXPECT_TRUE(host_file_exists(w.host("net/tarnwick.hst")));
  }
}

TEST(RunSequence, NothingNewSaysSoAndStillWritesTheHistory) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("net/cache"));
  write_host_file(w.host("tarnwick.cfg"), "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n");
  // Only a content type the intake does not take.
  write_host_file(w.host("net/cache/fat"),
                  header + "1 2 3 C:\\net\\cache\\M1 http://host/a.zip application/zip 9\r\n");
  write_host_file(w.host("net/cache/M1"), "PK");
  run_sequence(w.r.host, w.r.opt, w.r.page_threads);

  EXPECT_EQ(w.out_text(), "opening FAT\nNothing has changed\n");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
  EXPECT_TRUE(host_file_exists(w.host("tarnwick.rpt")));
  EXPECT_TRUE(host_file_exists(w.host("net/tarnwick.hst")));
}

}  // namespace
}  // namespace tarnwick
